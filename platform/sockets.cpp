// Winsock's calls over POSIX sockets, each socket a handle of its own.
#include "platform/platform_runtime.h"
#include "platform/posix_socket.h"
#include "win32/windows_api.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kConnectTimeoutMs = 20000;
constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;

// A socket handle names one descriptor while it is open. Handles are counted
// up and never reused, so a stale handle finds nothing; the tests can ask for
// Winsock's way instead, where socket() hands out the handle closed last. The
// descriptor is closed when the last call using it has returned.
struct SocketRecord {
    explicit SocketRecord(int fd) : fd(fd) {}
    ~SocketRecord() { posix::Close(fd); }
    const int fd;
    std::atomic<bool> closed{false};
    std::atomic<int> readerThread{0};
    std::atomic<long long> bytesReceived{0};
};

std::mutex tableMutex;
std::map<SOCKET, std::shared_ptr<SocketRecord>> sockets;
SOCKET lastHandle = 0;
bool reuseHandles = false;
std::vector<SOCKET> closedHandles; // the last closed at the back

// The handle for a new descriptor: the one closed last when the tests ask for
// Winsock's reuse, otherwise a fresh one.
SOCKET Register(int fd) {
    std::lock_guard lock(tableMutex);
    SOCKET handle;
    if (reuseHandles && !closedHandles.empty()) {
        handle = closedHandles.back();
        closedHandles.pop_back();
    } else {
        handle = ++lastHandle;
    }
    sockets[handle] = std::make_shared<SocketRecord>(fd);
    return handle;
}

std::shared_ptr<SocketRecord> Find(SOCKET s) {
    std::lock_guard lock(tableMutex);
    auto found = sockets.find(s);
    return found != sockets.end() ? found->second : nullptr;
}

} // namespace

int WSAStartup(WORD version, WSADATA* data) {
    if (data != nullptr)
        *data = {version, MAKEWORD(2, 2)};
    return 0;
}

int WSACleanup() { return 0; }

SOCKET socket(int family, int type, int protocol) {
    if (family != AF_INET || type != SOCK_STREAM || protocol != 0)
        return INVALID_SOCKET;
    int fd = posix::OpenTcpSocket();
    return fd < 0 ? INVALID_SOCKET : Register(fd);
}

std::uint32_t inet_addr(const char* text) { return text != nullptr ? posix::ParseIPv4(text) : kNoAddress; }

std::uint16_t htons(std::uint16_t value) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    std::uint16_t network;
    std::memcpy(&network, bytes, 2);
    return network;
}

// A text that was no address comes here as 255.255.255.255, which no TCP
// connection can reach: it fails at once without touching the network.
int connect(SOCKET s, const sockaddr* address, int length) {
    std::shared_ptr<SocketRecord> record = Find(s);
    if (record == nullptr || address == nullptr || length < static_cast<int>(sizeof(sockaddr_in)) ||
        address->sa_family != AF_INET)
        return SOCKET_ERROR;
    const auto* target = reinterpret_cast<const sockaddr_in*>(address);
    if (target->sin_addr.s_addr == kNoAddress)
        return SOCKET_ERROR;
    return posix::ConnectWithin(record->fd, target->sin_addr.s_addr, target->sin_port, kConnectTimeoutMs) == 0
               ? 0
               : SOCKET_ERROR;
}

int send(SOCKET s, const char* bytes, int length, int) {
    std::shared_ptr<SocketRecord> record = Find(s);
    if (record == nullptr || record->closed)
        return SOCKET_ERROR;
    long sent = posix::Send(record->fd, bytes, length);
    return sent < 0 ? SOCKET_ERROR : static_cast<int>(sent);
}

// The two options the console sets: how long a send may wait for room, and
// (in the tests) how much room there is.
int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
    std::shared_ptr<SocketRecord> record = Find(s);
    if (record == nullptr || level != SOL_SOCKET || value == nullptr || length != sizeof(DWORD))
        return SOCKET_ERROR;
    DWORD number;
    std::memcpy(&number, value, sizeof number);
    int result = name == SO_SNDTIMEO ? posix::SetSendTimeout(record->fd, number)
                 : name == SO_SNDBUF ? posix::SetSendBuffer(record->fd, static_cast<int>(number))
                                     : -1;
    return result == 0 ? 0 : SOCKET_ERROR;
}

// A read that was waiting when the socket was closed on this side fails.
int recv(SOCKET s, char* buffer, int length, int) {
    std::shared_ptr<SocketRecord> record = Find(s);
    if (record == nullptr || record->closed)
        return SOCKET_ERROR;
    record->readerThread = posix::CurrentThreadId();
    long received = posix::Receive(record->fd, buffer, length);
    if (received < 0 || record->closed)
        return SOCKET_ERROR;
    record->bytesReceived += received;
    return static_cast<int>(received);
}

// Shutting the socket down wakes a read blocked on it in another thread.
int closesocket(SOCKET s) {
    std::shared_ptr<SocketRecord> record;
    {
        std::lock_guard lock(tableMutex);
        auto found = sockets.find(s);
        if (found == sockets.end())
            return SOCKET_ERROR;
        record = std::move(found->second);
        sockets.erase(found);
        if (reuseHandles)
            closedHandles.push_back(s);
    }
    record->closed = true;
    posix::ShutDown(record->fd);
    return 0;
}

namespace platform {

bool ReceiverIdle(SOCKET s, long long bytesSentByPeer) {
    std::shared_ptr<SocketRecord> record = Find(s);
    return record != nullptr && record->bytesReceived == bytesSentByPeer &&
           posix::BlockedInReceive(record->readerThread, record->fd);
}

SOCKET SocketReading(const std::uint8_t* bytes, std::size_t size) {
    int fd = posix::ReadEndOfPairHolding(bytes, size);
    return fd < 0 ? INVALID_SOCKET : Register(fd);
}

void ReuseSocketHandles(bool reuse) {
    std::lock_guard lock(tableMutex);
    reuseHandles = reuse;
    closedHandles.clear();
}

int OpenSocketCount() {
    std::lock_guard lock(tableMutex);
    return static_cast<int>(sockets.size());
}

} // namespace platform
