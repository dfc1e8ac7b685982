// The loopback sockets over POSIX, or over Winsock on Windows.
#include "tests/support/loopback.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <stdexcept>

namespace {

#ifdef _WIN32
using AddressLength = int;
constexpr int kNoSignal = 0;
constexpr int kBothWays = SD_BOTH;
int Poll(pollfd* fds, int timeoutMs) { return ::WSAPoll(fds, 1, timeoutMs); }
LoopbackSocket NewSocket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
LoopbackSocket Accepted(LoopbackSocket listener) { return ::accept(listener, nullptr, nullptr); }

// Winsock is started once for the process and left running until it ends,
// as its start and clean-up are counted and must pair.
struct Winsock {
    Winsock() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
};
void StartWinsock() { static Winsock started; }
#else
using AddressLength = socklen_t;
// A write to a connection the peer has reset fails instead of raising SIGPIPE.
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kBothWays = SHUT_RDWR;
int Poll(pollfd* fds, int timeoutMs) { return ::poll(fds, 1, timeoutMs); }
// Close-on-exec, so that the programs the tests start inherit none of them.
LoopbackSocket NewSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
// An accepted socket does not take close-on-exec from its listener, so it is asked for again here.
LoopbackSocket Accepted(LoopbackSocket listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
void StartWinsock() {}
#endif

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Our own ends send every write at once: no delay of theirs enters what a
// benchmark measures or what a test waits for.
LoopbackSocket SendingAtOnce(LoopbackSocket s) {
    int noDelay = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    return s;
}

bool ReceiveOne(LoopbackSocket s, std::uint8_t& byte, int flags = 0) {
    return ::recv(s, reinterpret_cast<char*>(&byte), 1, flags) == 1;
}

} // namespace

// The port goes in as the one wanted and comes back as the one bound: 0 lets the system pick, and
// getsockname reads its choice into address. On failure port keeps its value.
LoopbackSocket TryListenOnLoopback(std::uint16_t& port, int backlog) {
    StartWinsock();
    LoopbackSocket s = NewSocket();
    sockaddr_in address = LoopbackAddress(port);
    AddressLength length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        CloseLoopback(s);
        return kNoSocket;
    }
    port = ntohs(address.sin_port);
    return s;
}

LoopbackSocket ListenOnLoopback(std::uint16_t& port, int backlog) {
    LoopbackSocket s = TryListenOnLoopback(port, backlog);
    if (s == kNoSocket)
        throw std::runtime_error("cannot listen on loopback");
    return s;
}

void SetBacklog(LoopbackSocket listener, int backlog) { ::listen(listener, backlog); }

LoopbackSocket AcceptOne(LoopbackSocket listener) {
    LoopbackSocket s = Accepted(listener);
    if (s == kNoSocket)
        throw std::runtime_error("accept failed");
    return SendingAtOnce(s);
}

LoopbackSocket ConnectToLoopback(std::uint16_t port) {
    StartWinsock();
    LoopbackSocket s = NewSocket();
    sockaddr_in address = LoopbackAddress(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        CloseLoopback(s);
        throw std::runtime_error("cannot connect on loopback");
    }
    return SendingAtOnce(s);
}

void CloseLoopback(LoopbackSocket s) {
#ifdef _WIN32
    ::closesocket(s);
#else
    ::close(s);
#endif
}

void ShutDownLoopback(LoopbackSocket s) { ::shutdown(s, kBothWays); }

void ResetLoopback(LoopbackSocket s) {
    linger abortive{};
    // Lingering switched on with a time of zero makes the close drop unsent data and send a reset.
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
    CloseLoopback(s);
}

void ShrinkReceiveRoom(LoopbackSocket s, int bytes) {
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

void SendAll(LoopbackSocket s, const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One send may take just part of the rest: if 4 of 10 bytes go, the next call starts at
        // offset 4 with 6 left.
        auto count = ::send(s, reinterpret_cast<const char*>(bytes.data() + sent),
                            static_cast<int>(bytes.size() - sent), kNoSignal);
        if (count <= 0)
            throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(count);
    }
}

bool ReadBytewise(LoopbackSocket s, std::uint8_t* into, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!ReceiveOne(s, into[i]))
            return false;
    return true;
}

// A code that begins no request is taken as a request of its own, so that
// the reader never stalls on it.
Bytes ReadRequest(LoopbackSocket s) {
    std::uint8_t code;
    if (!ReadBytewise(s, &code, 1))
        return {};
    // The whole request is filled with the code, which puts it in the first byte; the rest is
    // overwritten by the read below. For a RequestLength of 0 or less the size is 1 and that read
    // asks for nothing.
    Bytes request(static_cast<std::size_t>(std::max(1, RequestLength(code))), code);
    if (!ReadBytewise(s, request.data() + 1, request.size() - 1))
        return {};
    return request;
}

void DrainUntilClosed(LoopbackSocket s) {
    char chunk[4096];
    while (::recv(s, chunk, sizeof chunk, 0) > 0) {
    }
}

void DrainArrived(LoopbackSocket s) {
    char chunk[4096];
#ifdef _WIN32
    // Winsock has no MSG_DONTWAIT, so recv is called only while FIONREAD reports waiting bytes;
    // otherwise it would block.
    u_long waiting = 0;
    while (::ioctlsocket(s, FIONREAD, &waiting) == 0 && waiting > 0 && ::recv(s, chunk, sizeof chunk, 0) > 0) {
    }
#else
    while (::recv(s, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
#endif
}

bool WaitReadable(LoopbackSocket s, std::chrono::milliseconds deadline, const std::function<void()>& whileWaiting) {
    auto end = std::chrono::steady_clock::now() + deadline;
    pollfd waiting{};
    waiting.fd = s;
    waiting.events = POLLIN;
    // Without a callback one poll lasts the whole deadline. With one the wait goes in 5 ms steps:
    // for a deadline of 12 ms it runs after about 5 and 10 ms, and the step ending near 15 ms
    // returns false.
    int step = whileWaiting ? 5 : static_cast<int>(deadline.count());
    // Poll gives 0 only on a time-out, so a closed connection also counts as readable and the
    // caller's next read finds its end.
    while (Poll(&waiting, step) == 0) {
        if (!whileWaiting || std::chrono::steady_clock::now() > end)
            return false;
        whileWaiting();
    }
    return true;
}
