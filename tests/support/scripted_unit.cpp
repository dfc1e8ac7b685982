// The scripted unit: its listener, the script's operations, and the answering unit's threads and faults.
#include "tests/support/scripted_unit.h"

#include "protocol/framing.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>

namespace {

constexpr auto kDeadline = std::chrono::duration_cast<std::chrono::milliseconds>(kLoopbackDeadline);

UnitOptions Model(int modelCode) {
    UnitOptions options;
    options.modelCode = modelCode;
    options.pulsesPerSecond = 0;
    return options;
}

// A unit that stays as it was answers every switch and write with the state
// it started in: pulse mode off, measurement stopped, outputs off, DI1 UP 1 s.
// Empty for any other request.
Bytes StateBefore(const Bytes& request) {
    std::uint8_t code = request[0];
    if (code == CodeOf(CommandSlot::PulseModeOn))
        return {code, 2};
    if (code == CodeOf(CommandSlot::StartContinuous))
        return {code, 2};
    if (code == CodeOf(CommandSlot::WriteOutputState))
        return {code, 0};
    if (code == CodeOf(CommandSlot::WriteSetting))
        return {code, 0x21, 0};
    return {};
}

bool SendByte(LoopbackSocket s, std::uint8_t byte) {
    try {
        SendAll(s, {byte});
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

} // namespace

Bytes FromHex(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

std::function<void()> ScriptedUnit::whileWaiting;

ScriptedUnit::ScriptedUnit(PortRange range, std::function<void()> own)
    : whileWaiting_(std::move(own)), unit_(Model(0)) {
    if (range == PortRange::Any) {
        listener_ = ListenOnLoopback(port_);
        return;
    }
    for (std::uint16_t candidate = 23000; listener_ == kNoSocket && candidate < 34000; candidate += 7) {
        port_ = candidate;
        listener_ = TryListenOnLoopback(port_);
    }
    if (listener_ == kNoSocket)
        throw std::runtime_error("cannot listen on loopback");
}

ScriptedUnit::ScriptedUnit(std::function<void()> own) : ScriptedUnit(PortRange::Any, std::move(own)) {}

ScriptedUnit::ScriptedUnit(Fault fault, int modelCode) : fault_(fault), unit_(Model(modelCode)) {
    listener_ = ListenOnLoopback(port_);
    if (fault == Fault::NeverAccepts) {
        FillBacklog();
        return;
    }
    if (fault == Fault::UnreadableSetting) {
        std::string ignored;
        unit_.Answer({CodeOf(CommandSlot::WriteSetting), 0x21, 0x03}, SimulatedUnit::Clock::now(), ignored);
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedUnit::~ScriptedUnit() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        for (LoopbackSocket connection : connections_)
            ShutDownLoopback(connection);
    }
    stopping_.notify_all();
    if (acceptor_.joinable())
        acceptor_.join();
    for (std::thread& thread : threads_)
        thread.join();
    for (LoopbackSocket connection : connections_)
        CloseLoopback(connection);
    if (filler_ != kNoSocket)
        CloseLoopback(filler_);
    Close();
    StopListening();
}

// ---- Scripted ----

bool ScriptedUnit::Wait(LoopbackSocket s) { return WaitReadable(s, kDeadline, whileWaiting_ ? whileWaiting_ : whileWaiting); }

bool ScriptedUnit::Accept() {
    Close();
    if (!Wait(listener_))
        return false;
    try {
        connection_ = AcceptOne(listener_);
    } catch (const std::runtime_error&) {
        return false;
    }
    bytesSent_ = 0;
    return true;
}

void ScriptedUnit::Send(const Bytes& bytes) {
    SendAll(connection_, bytes);
    bytesSent_ += static_cast<long long>(bytes.size());
}

Bytes ScriptedUnit::Receive(std::size_t count) {
    Bytes received;
    std::uint8_t byte;
    while (received.size() < count && Wait(connection_) && ReadBytewise(connection_, &byte, 1))
        received.push_back(byte);
    return received;
}

Bytes ScriptedUnit::ReceiveUntil(const Bytes& marker) {
    Bytes received;
    for (;;) {
        if (!Wait(connection_))
            throw std::runtime_error("the console sent nothing more in time");
        std::uint8_t byte;
        if (!ReadBytewise(connection_, &byte, 1)) {
            if (!marker.empty())
                throw std::runtime_error("the console closed the connection before the expected bytes");
            Close();
            return received;
        }
        received.push_back(byte);
        if (!marker.empty() && received.size() >= marker.size() &&
            std::equal(marker.begin(), marker.end(), received.end() - static_cast<long>(marker.size()))) {
            received.resize(received.size() - marker.size());
            return received;
        }
    }
}

Bytes ScriptedUnit::ReceiveUntilClosed() { return ReceiveUntil({}); }

void ScriptedUnit::Close() {
    if (connection_ != kNoSocket)
        CloseLoopback(connection_);
    connection_ = kNoSocket;
}

void ScriptedUnit::Reset() {
    if (connection_ != kNoSocket)
        ResetLoopback(connection_);
    connection_ = kNoSocket;
}

void ScriptedUnit::StopReading() { ShrinkReceiveRoom(connection_, 2048); }

void ScriptedUnit::StopListening() {
    if (listener_ != kNoSocket)
        CloseLoopback(listener_);
    listener_ = kNoSocket;
}

bool ScriptedUnit::HasPendingConnection() const { return WaitReadable(listener_, std::chrono::milliseconds(0)); }

void ScriptedUnit::FillBacklog() {
    SetBacklog(listener_, 0);
    try {
        filler_ = ConnectToLoopback(port_);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("cannot fill the listener's queue");
    }
}

// ---- Answering ----

std::vector<std::string> ScriptedUnit::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool ScriptedUnit::Pause(double seconds) {
    std::unique_lock lock(mutex_);
    return !stopping_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stop_; });
}

// Looks at the flag to stop between short waits, as a listener cannot be
// woken from another thread on every system.
void ScriptedUnit::AcceptLoop() {
    bool first = true;
    for (;;) {
        while (!WaitReadable(listener_, std::chrono::milliseconds(50)))
            if (std::lock_guard lock(mutex_); stop_)
                return;
        LoopbackSocket connection;
        try {
            connection = AcceptOne(listener_);
        } catch (const std::runtime_error&) {
            continue;
        }
        std::lock_guard lock(mutex_);
        if (stop_) {
            CloseLoopback(connection);
            return;
        }
        connections_.push_back(connection);
        threads_.emplace_back([this, connection, first] { Serve(connection, first); });
        first = false;
    }
}

void ScriptedUnit::Serve(LoopbackSocket connection, bool first) {
    Bytes previousCount; // this connection's, for OneBehind
    for (Bytes request = ReadRequest(connection); !request.empty(); request = ReadRequest(connection)) {
        std::string problem;
        Bytes reply;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(HexBytes(request));
            bool count = request[0] == CodeOf(CommandSlot::InquireCount);
            countsAnswered_ += count;
            if (count && countsAnswered_ == 2 && first && fault_ == Fault::ClosesAtSecondCount) {
                ShutDownLoopback(connection);
                return;
            }
            reply = fault_ == Fault::StaysAsItWas ? StateBefore(request)
                    : fault_ == Fault::EchoesRequests ? request
                                                      : Bytes{};
            if (reply.empty())
                reply = unit_.Answer(request, SimulatedUnit::Clock::now(), problem);
        }
        if (fault_ == Fault::OneBehind && request[0] == CodeOf(CommandSlot::InquireCount)) {
            Bytes both = previousCount;
            both.insert(both.end(), reply.begin(), reply.end());
            previousCount = reply;
            reply = both; // one write: the unit is one count behind from the second on
        }
        if (!Reply(connection, reply))
            return;
    }
}

bool ScriptedUnit::Reply(LoopbackSocket connection, Bytes reply) {
    bool count = !reply.empty() && reply[0] == CodeOf(CommandSlot::InquireCount);
    if (count && fault_ == Fault::CountDigitsFF)
        reply = {reply[0], 0xFF, 0xFF, 0xFF, 0xFF};
    if (count && fault_ == Fault::WrongReplyToCount)
        reply = {CodeOf(CommandSlot::CheckPulseMode), 0, 0, 0, 0};
    if (count && fault_ == Fault::SecondCountAfterThreeSeconds) {
        std::unique_lock lock(mutex_);
        bool second = countsAnswered_ == 2;
        lock.unlock();
        if (second && !Pause(3))
            return false;
    }
    if (fault_ == Fault::EveryReplyTwice)
        reply.insert(reply.end(), reply.begin(), reply.end());

    if (fault_ == Fault::OneBehind) {
        try {
            SendAll(connection, reply);
        } catch (const std::runtime_error&) {
            return false;
        }
        return true;
    }
    for (std::uint8_t byte : reply) {
        if (fault_ == Fault::OneByteEveryHalfSecond && !Pause(0.5))
            return false;
        if (!SendByte(connection, byte))
            return false;
    }
    return true;
}
