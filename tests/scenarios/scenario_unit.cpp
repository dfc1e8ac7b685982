/*
 * Plays the device end of a TCP connection on loopback and converts between bytes and spaced hex
 * text. The constructor opens a listener on a free port, Accept takes a connection from it, and
 * the send and receive methods then work on that one connection. Accept and the receive methods
 * wait through WaitReadable, which keeps calling the caller's callback until there is something to
 * read.
 */
#include "tests/scenarios/scenario_unit.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_t = int;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

#ifdef _WIN32
using NativeSocket = SOCKET;
void CloseSocket(std::intptr_t s) { ::closesocket(static_cast<SOCKET>(s)); }
int Poll(pollfd* fds, int timeoutMs) { return ::WSAPoll(fds, 1, timeoutMs); }
#else
using NativeSocket = int;
void CloseSocket(std::intptr_t s) { ::close(static_cast<int>(s)); }
int Poll(pollfd* fds, int timeoutMs) { return ::poll(fds, 1, timeoutMs); }
#endif

// The header keeps sockets as integers, the same on both systems.
NativeSocket Native(std::intptr_t s) { return static_cast<NativeSocket>(s); }

} // namespace

Bytes FromHex(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    // A word that does not start as a hex number makes std::stoul throw; empty text gives no
    // bytes.
    for (std::string word; in >> word;)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

std::string ToHex(const Bytes& bytes) {
    std::string text;
    // Room for a space, two digits and the terminating null: {0x55, 0x0A} becomes "55 0A".
    char digits[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", byte);
        text += digits;
    }
    return text;
}

ScenarioUnit::ScenarioUnit(std::function<void()> whileWaiting) : whileWaiting_(std::move(whileWaiting)) {
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    NativeSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the system pick a free one; getsockname then writes the choice back
    // into address, so port_ can be read after it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    listener_ = static_cast<std::intptr_t>(s);
    port_ = ntohs(address.sin_port);
}

ScenarioUnit::~ScenarioUnit() {
    Close();
    CloseSocket(listener_);
#ifdef _WIN32
    ::WSACleanup();
#endif
}

// Polls in 5 ms slices and runs the callback after each empty one. A poll error also ends the loop
// with true, leaving the following accept or recv to report the failure. The deadline starts
// afresh with each call, so Receive allows 20 seconds per byte, not per message.
bool ScenarioUnit::WaitReadable(std::intptr_t socket) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    pollfd waiting{};
    waiting.fd = Native(socket);
    waiting.events = POLLIN;
    while (Poll(&waiting, 5) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        whileWaiting_();
    }
    return true;
}

bool ScenarioUnit::Accept() {
    if (!WaitReadable(listener_))
        return false;
    // Reached once a new connection is waiting, so a timed-out Accept leaves the earlier one open.
    Close();
    connection_ = static_cast<std::intptr_t>(::accept(Native(listener_), nullptr, nullptr));
    return connection_ >= 0;
}

bool ScenarioUnit::Connected() const { return connection_ >= 0; }

void ScenarioUnit::StopReading() {
    int small = 2048;
    ::setsockopt(Native(connection_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
}

bool ScenarioUnit::HasPendingConnection() {
    pollfd waiting{};
    waiting.fd = Native(listener_);
    waiting.events = POLLIN;
    // A zero timeout returns at once, without accepting or running the callback.
    return Poll(&waiting, 0) == 1;
}

void ScenarioUnit::Close() {
    if (connection_ >= 0)
        CloseSocket(connection_);
    // The -1 marks no connection and makes a second Close harmless.
    connection_ = -1;
}

void ScenarioUnit::Send(const Bytes& bytes) {
    auto sent = ::send(Native(connection_),
                       reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0);
    // A partial send counts as a failure too.
    if (sent != static_cast<decltype(sent)>(bytes.size()))
        throw std::runtime_error("the unit could not send");
}

Bytes ScenarioUnit::Receive(std::size_t count) {
    Bytes received;
    char byte;
    while (received.size() < count && WaitReadable(connection_) &&
           ::recv(Native(connection_), &byte, 1, 0) == 1)
        received.push_back(static_cast<std::uint8_t>(byte));
    return received;
}

Bytes ScenarioUnit::ReceiveUntil(const Bytes& marker) {
    Bytes received;
    char byte;
    // Reading single bytes leaves whatever follows the marker in the socket for the next call.
    while (WaitReadable(connection_) && ::recv(Native(connection_), &byte, 1, 0) == 1) {
        received.push_back(static_cast<std::uint8_t>(byte));
        // With marker E4, the bytes E0 00 E4 return E0 00. The size check keeps the iterator from
        // going before the start.
        if (!marker.empty() && received.size() >= marker.size() &&
            std::equal(marker.begin(), marker.end(), received.end() - static_cast<long>(marker.size()))) {
            received.resize(received.size() - marker.size());
            return received;
        }
    }
    // Without a marker, a close or a quiet deadline is the normal end, and this side closes as
    // well.
    if (!marker.empty())
        throw std::runtime_error("the console closed the connection or went quiet before the marker");
    Close();
    return received;
}

Bytes ScenarioUnit::ReceiveUntilClosed() { return ReceiveUntil({}); }
