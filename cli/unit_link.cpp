#include "cli/unit_link.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using NativeSocket = SOCKET;
using socklen_t = int;
constexpr int kWouldBlock = WSAEWOULDBLOCK;
int LastError() { return WSAGetLastError(); }
void CloseNative(NativeSocket s) { ::closesocket(s); }
int PollSockets(pollfd* fds, std::size_t count, int timeoutMs) {
    return ::WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
}
void MakeNonBlocking(NativeSocket s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using NativeSocket = int;
constexpr int kWouldBlock = EINPROGRESS;
int LastError() { return errno; }
void CloseNative(NativeSocket s) { ::close(s); }
int PollSockets(pollfd* fds, std::size_t count, int timeoutMs) {
    return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
}
void MakeNonBlocking(NativeSocket s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }
#endif

#include <algorithm>
#include <thread>

namespace {

NativeSocket Native(std::intptr_t s) { return static_cast<NativeSocket>(s); }

int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

void Fail(UnitLink& link, const std::string& problem) {
    link.problem = problem;
    Close(link);
}

} // namespace

void StartSockets() {
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
}

void Close(UnitLink& link) {
    if (link.socket >= 0)
        CloseNative(Native(link.socket));
    link.socket = -1;
}

// Only dotted IPv4 addresses, as the console takes them; 0.0.0.0 names no unit.
void Connect(UnitLink& link, const std::string& address, std::uint16_t port, Clock::time_point deadline) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1 || target.sin_addr.s_addr == 0) {
        link.problem = "not an IPv4 address";
        return;
    }
    NativeSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
    link.socket = static_cast<std::intptr_t>(s);
    int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    MakeNonBlocking(s);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 && LastError() != kWouldBlock) {
        Fail(link, "connection refused or unreachable");
        return;
    }
    pollfd waiting{};
    waiting.fd = s;
    waiting.events = POLLOUT;
    int ready = PollSockets(&waiting, 1, MillisecondsLeft(deadline));
    int error = 0;
    socklen_t length = sizeof error;
    if (ready != 1)
        Fail(link, "no answer to the connection within the time-out");
    else if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0)
        Fail(link, "connection refused or unreachable");
}

void Exchange(std::vector<UnitLink*>& links, const Bytes& request, std::size_t replyLength,
              Clock::time_point deadline) {
    std::vector<UnitLink*> waiting;
    for (UnitLink* link : links) {
        if (!link->problem.empty())
            continue;
        link->reply.clear();
        link->replyLength = replyLength;
        auto sent = ::send(Native(link->socket), reinterpret_cast<const char*>(request.data()),
                           static_cast<int>(request.size()), 0);
        if (sent != static_cast<decltype(sent)>(request.size()))
            Fail(*link, "the connection broke");
        else
            waiting.push_back(link);
    }
    while (!waiting.empty()) {
        std::vector<pollfd> fds(waiting.size());
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            fds[i].fd = Native(waiting[i]->socket);
            fds[i].events = POLLIN;
        }
        if (PollSockets(fds.data(), fds.size(), MillisecondsLeft(deadline)) <= 0) {
            for (UnitLink* link : waiting)
                Fail(*link, "no reply within the time-out");
            return;
        }
        std::vector<UnitLink*> still;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            UnitLink* link = waiting[i];
            if (fds[i].revents != 0) {
                char bytes[8];
                std::size_t wanted = link->replyLength - link->reply.size();
                auto got = ::recv(Native(link->socket), bytes, static_cast<int>(std::min(wanted, sizeof bytes)), 0);
                if (got <= 0) {
                    Fail(*link, "the unit closed the connection");
                    continue;
                }
                link->reply.insert(link->reply.end(), bytes, bytes + got);
            }
            if (link->reply.size() < link->replyLength)
                still.push_back(link);
        }
        waiting = std::move(still);
    }
}

// In short steps, so that an interrupt ends the wait soon.
void SleepUntil(Clock::time_point time, const volatile std::sig_atomic_t& stop) {
    while (Clock::now() < time && !stop)
        std::this_thread::sleep_for(std::min<Clock::duration>(time - Clock::now(), std::chrono::milliseconds(50)));
}
