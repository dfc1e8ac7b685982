/*
 * Listens on loopback and answers requests through a simulated unit, spoiling the replies in one
 * chosen way. One thread accepts connections and starts another for each, which gathers a request
 * byte by byte, settles its reply under mutex_ and sends it with the lock released. Faults that
 * depend on the request or the number of counts asked are applied while the reply is settled;
 * those in its bytes or timing are applied as it is sent. All connections share the simulated
 * unit, the request log and the count of counts.
 */
#include "tests/misbehaving_unit.h"

#include "protocol/framing.h"
#include "unit_client/unit_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

UnitOptions Model(int modelCode) {
    UnitOptions options;
    options.modelCode = modelCode;
    options.pulsesPerSecond = 0;
    return options;
}

// A unit that stays as it was answers every switch and write with the state
// it started in: pulse mode off, measurement stopped, outputs off, DI1 UP 1 s.
// Empty for any other request.
std::vector<std::uint8_t> StateBefore(const std::vector<std::uint8_t>& request) {
    std::uint8_t code = request[0];
    if (code == CodeOf(CommandSlot::PulseModeOn))
        return {code, 2};
    if (code == CodeOf(CommandSlot::StartContinuous))
        return {code, 2};
    if (code == CodeOf(CommandSlot::WriteOutputState))
        return {code, 0};
    if (code == CodeOf(CommandSlot::WriteSetting))
        return {code, 0x21, 0};
    // Empty sends Serve on to unit_. The switches and writes answered above never reach unit_, so
    // a later query still finds its old state.
    return {};
}

} // namespace

MisbehavingUnit::MisbehavingUnit(Misbehaviour misbehaviour, int modelCode)
    : misbehaviour_(misbehaviour), unit_(Model(modelCode)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool never = misbehaviour == Misbehaviour::NeverAccepts;
    // Port 0 lets the kernel choose a free one; getsockname then writes it into address, which the
    // filler below connects to.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, never ? 0 : 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    if (never) {
        // One connection the listener never takes fills its queue; the
        // kernel then drops every further handshake.
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return;
    }
    if (misbehaviour == Misbehaviour::UnreadableSetting) {
        std::string ignored;
        unit_.Answer({CodeOf(CommandSlot::WriteSetting), 0x21, 0x03}, SimulatedUnit::Clock::now(), ignored);
    }
    // Started last, since the loop uses the listener and the prepared unit_ from its first moment.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters. Shutdown wakes threads blocked in recv but keeps the descriptor numbers taken
// until no thread uses them. The acceptor is joined first because it adds to threads_ and
// connections_; after that both stand still and can be walked without the lock.
MisbehavingUnit::~MisbehavingUnit() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        for (int connection : connections_)
            ::shutdown(connection, SHUT_RDWR);
    }
    stopping_.notify_all();
    if (acceptor_.joinable())
        acceptor_.join();
    for (std::thread& thread : threads_)
        thread.join();
    for (int connection : connections_)
        ::close(connection);
    if (filler_ >= 0)
        ::close(filler_);
    ::close(listener_);
}

std::vector<std::string> MisbehavingUnit::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Must be called without mutex_, which it locks itself; the wait releases it, so other connections
// go on. A stop that came before the call ends it at once.
bool MisbehavingUnit::Pause(double seconds) {
    std::unique_lock lock(mutex_);
    return !stopping_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stop_; });
}

void MisbehavingUnit::AcceptLoop() {
    bool first = true;
    for (;;) {
        pollfd waiting{listener_, POLLIN, 0};
        while (::poll(&waiting, 1, 50) == 0)
            if (std::lock_guard lock(mutex_); stop_)
                return;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // Replies go out a byte at a time; without this the kernel could hold a byte back until
        // the one before it is acknowledged.
        int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard lock(mutex_);
        // The stop may have come since the poll. The destructor has then already shut down the
        // connections it knew, so a thread started for this one could block in recv and hang the
        // join.
        if (stop_) {
            ::close(connection);
            return;
        }
        connections_.push_back(connection);
        threads_.emplace_back([this, connection, first] { Serve(connection, first); });
        first = false;
    }
}

void MisbehavingUnit::Serve(int connection, bool first) {
    std::vector<std::uint8_t> request;
    std::uint8_t byte;
    while (::recv(connection, &byte, 1, 0) == 1) {
        request.push_back(byte);
        if (static_cast<int>(request.size()) < RequestLength(request[0]))
            continue;
        std::string problem;
        std::vector<std::uint8_t> reply;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(HexBytes(request));
            bool count = request[0] == CodeOf(CommandSlot::InquireCount);
            countsAnswered_ += count;
            // The count runs over all connections, so a second count asked on a later connection
            // is answered. The request is already in the log when the connection ends.
            if (count && countsAnswered_ == 2 && first && misbehaviour_ == Misbehaviour::ClosesAtSecondCount) {
                ::shutdown(connection, SHUT_RDWR);
                return;
            }
            reply = misbehaviour_ == Misbehaviour::StaysAsItWas ? StateBefore(request) : std::vector<std::uint8_t>{};
            if (reply.empty())
                reply = unit_.Answer(request, SimulatedUnit::Clock::now(), problem);
        }
        request.clear();
        if (!Reply(connection, reply))
            return;
    }
}

bool MisbehavingUnit::Reply(int connection, std::vector<std::uint8_t> reply) {
    bool count = !reply.empty() && reply[0] == CodeOf(CommandSlot::InquireCount);
    if (count && misbehaviour_ == Misbehaviour::CountDigitsFF)
        reply = {reply[0], 0xFF, 0xFF, 0xFF, 0xFF};
    if (count && misbehaviour_ == Misbehaviour::WrongReplyToCount)
        reply = {CodeOf(CommandSlot::CheckPulseMode), 0, 0, 0, 0};
    if (count && misbehaviour_ == Misbehaviour::SecondCountAfterThreeSeconds) {
        std::unique_lock lock(mutex_);
        bool second = countsAnswered_ == 2;
        // Pause locks the same mutex, so holding it here would deadlock.
        lock.unlock();
        if (second && !Pause(3))
            return false;
    }
    if (misbehaviour_ == Misbehaviour::EveryReplyTwice)
        reply.insert(reply.end(), reply.begin(), reply.end());
    for (std::uint8_t byte : reply) {
        // The pause comes before the first byte too: a five-byte count reply takes 2.5 seconds.
        if (misbehaviour_ == Misbehaviour::OneByteEveryHalfSecond && !Pause(0.5))
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the
        // whole test process.
        if (::send(connection, &byte, 1, MSG_NOSIGNAL) != 1)
            return false;
    }
    return true;
}
