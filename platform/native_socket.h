// Plain sockets for the programs beside the console (korrin-sim,
// korrin-cli) and the tests' scripted unit: the few calls they make, the same
// over POSIX and Winsock. The console itself goes through windows_api.h.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>

namespace native {

#ifdef _WIN32
using Socket = SOCKET;
using AddressLength = int;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kNoSignal = 0;
inline void StartSockets() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
}
inline void StopSockets() { ::WSACleanup(); }
inline void Close(Socket s) { ::closesocket(s); }
inline int Poll(pollfd* fds, std::size_t count, int timeoutMs) {
    return ::WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
}
inline bool ConnectUnderWay() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }
inline void SetNonBlocking(Socket s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}
#else
using Socket = int;
using AddressLength = socklen_t;
constexpr Socket kNoSocket = -1;
constexpr int kNoSignal = MSG_NOSIGNAL; // a peer gone raises no SIGPIPE
inline void StartSockets() {}
inline void StopSockets() {}
inline void Close(Socket s) { ::close(s); }
inline int Poll(pollfd* fds, std::size_t count, int timeoutMs) {
    return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
}
inline bool ConnectUnderWay() { return errno == EINPROGRESS; }
inline void SetNonBlocking(Socket s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }
#endif

// Replies go out as soon as they are written, as a unit's do.
inline void SendAtOnce(Socket s) {
    int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

} // namespace native
