#include "platform/posix_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace posix {

int OpenTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// A blocking connect on Linux may wait over two minutes for an answer that
// never comes; this one gives up after timeoutMs.
int ConnectWithin(int fd, std::uint32_t address, std::uint16_t port, int timeoutMs) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = port;
    target.sin_addr.s_addr = address;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    if (result < 0 && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        int ready;
        do
            ready = ::poll(&waiting, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        int error = 0;
        socklen_t length = sizeof error;
        if (ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            result = 0;
    }
    if (::fcntl(fd, F_SETFL, flags) < 0)
        return -1;
    return result == 0 ? 0 : -1;
}

long Receive(int fd, char* buffer, int length) {
    long received;
    do
        received = ::recv(fd, buffer, static_cast<std::size_t>(length), 0);
    while (received < 0 && errno == EINTR);
    return received;
}

long Send(int fd, const char* bytes, int length) {
    long sent;
    do
        sent = ::send(fd, bytes, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

int SetSendTimeout(int fd, unsigned milliseconds) {
    timeval timeout{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

int SetSendBuffer(int fd, int bytes) { return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes); }

void ShutDown(int fd) { ::shutdown(fd, SHUT_RDWR); }

void Close(int fd) { ::close(fd); }

int QueuedBytes(int fd) {
    int queued = 0;
    return ::ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
}

int CurrentThreadId() { return static_cast<int>(::gettid()); }

bool BlockedInReceive(int threadId, int fd) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", threadId);
    FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return false;
    long number = -1;
    unsigned long firstArgument = 0;
    int fields = std::fscanf(file, "%ld %lx", &number, &firstArgument);
    std::fclose(file);
    return fields == 2 && number == SYS_recvfrom && firstArgument == static_cast<unsigned long>(fd);
}

std::uint32_t ParseIPv4(const char* text) { return ::inet_addr(text); }

int ReadEndOfPairHolding(const std::uint8_t* bytes, std::size_t size) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return -1;
    bool sent = ::send(ends[1], bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    ::close(ends[1]);
    if (!sent) {
        ::close(ends[0]);
        return -1;
    }
    return ends[0];
}

} // namespace posix
