/*
 * Plays the far end of a TCP connection on loopback for tests, holding one listener and at most
 * one accepted connection. Construction binds and listens, Accept takes a connection from the
 * queue, and Send and ReceiveUntil then work on it with blocking calls. Close and Reset end only
 * that connection, so Accept can be called again until StopListening closes the listener.
 */
#include "tests/fake_unit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

constexpr int kDeadlineMs = 20000;

// A hook shortens each poll to 5 ms so it runs between polls; without one, a single poll spans the
// whole deadline. Hang-ups and poll errors also end the loop with true, leaving the next socket
// call to report them.
bool WaitReadable(int fd, const std::function<void()>& whileWaiting = {}) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    pollfd waiting{fd, POLLIN, 0};
    while (::poll(&waiting, 1, whileWaiting ? 5 : kDeadlineMs) == 0) {
        if (!whileWaiting || std::chrono::steady_clock::now() > deadline)
            return false;
        whileWaiting();
    }
    return true;
}

} // namespace

std::function<void()> FakeUnit::whileWaiting;

FakeUnit::FakeUnit(PortRange range) {
    // Port 0 lets the kernel pick a free port; otherwise 23000, 23007, 23014 and so on are tried
    // until one binds.
    for (int candidate = range == PortRange::Any ? 0 : 23000; listener_ < 0 && candidate < 34000; candidate += 7) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(candidate));
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            listener_ = fd;
            // Reads back the bound port, which differs from the candidate when that was 0.
            port_ = ntohs(address.sin_port);
        } else {
            ::close(fd);
        }
    }
    if (listener_ < 0)
        throw std::runtime_error("cannot listen on loopback");
}

FakeUnit::~FakeUnit() {
    if (filler_ >= 0)
        ::close(filler_);
    Close();
    StopListening();
}

bool FakeUnit::Accept() {
    Close();
    if (!WaitReadable(listener_))
        return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    bytesSent_ = 0;
    return connection_ >= 0;
}

void FakeUnit::Send(const Bytes& bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process. A short send also throws.
    if (::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("fake unit could not send");
    bytesSent_ += static_cast<long long>(bytes.size());
}

// Returns what came before the marker and drops the marker itself: "xyab" with marker "ab" gives
// "xy". An empty marker means read until the peer closes.
Bytes FakeUnit::ReceiveUntil(const Bytes& marker) {
    Bytes received;
    while (true) {
        if (!WaitReadable(connection_, whileWaiting))
            throw std::runtime_error("the console sent nothing more in time");
        // Reading one byte at a time leaves anything after the marker in the socket for the next
        // call.
        std::uint8_t byte;
        if (::recv(connection_, &byte, 1, 0) != 1) {
            if (marker.empty())
                return received;
            throw std::runtime_error("the console closed the connection before the expected bytes");
        }
        received.push_back(byte);
        if (!marker.empty() && received.size() >= marker.size() &&
            std::equal(marker.begin(), marker.end(), received.end() - static_cast<long>(marker.size()))) {
            received.resize(received.size() - marker.size());
            return received;
        }
    }
}

Bytes FakeUnit::ReceiveUntilClosed() { return ReceiveUntil({}); }

void FakeUnit::Close() {
    if (connection_ >= 0)
        ::close(connection_);
    connection_ = -1;
}

void FakeUnit::Reset() {
    // Lingering for zero seconds makes close send a RST instead of the usual FIN.
    linger abortive{1, 0};
    ::setsockopt(connection_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    Close();
}

void FakeUnit::StopListening() {
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
}

bool FakeUnit::HasPendingConnection() const {
    // After StopListening the descriptor is -1, which poll ignores, so the result is false.
    pollfd waiting{listener_, POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1;
}

// With a backlog of 0 the queue holds one connection; the kernel drops the
// SYNs of any further one while it is full.
void FakeUnit::FillBacklog() {
    ::listen(listener_, 0);
    // Stays open until the destructor and keeps its place in the queue until Accept takes it.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot fill the listener's queue");
}
