// A scripted unit on 127.0.0.1 for tests: it accepts the console's
// connection, records what the console sends and sends exactly what the test
// tells it to.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class FakeUnit {
public:
    // A unit on any free port, or on one below 34464 so that the port plus
    // 65536 still fits the five-digit port field.
    enum class PortRange { Any, BelowWrap };
    explicit FakeUnit(PortRange range = PortRange::Any);
    ~FakeUnit();
    FakeUnit(const FakeUnit&) = delete;
    FakeUnit& operator=(const FakeUnit&) = delete;

    std::uint16_t Port() const { return port_; }
    long long BytesSent() const { return bytesSent_; } // on this connection
    // Takes the console's connection, which the kernel has already completed.
    bool Accept();
    void Send(const Bytes& bytes);
    // Reads what the console sent until the marker arrives; returns the bytes
    // before it. Throws when the marker has not come by a generous deadline.
    Bytes ReceiveUntil(const Bytes& marker);
    // Waits until the console has closed its end; returns what came before.
    Bytes ReceiveUntilClosed();
    // Runs while a unit waits for bytes, so that the console's user
    // interface, on the same thread, goes on working.
    static std::function<void()> whileWaiting;
    void Close();        // an orderly close
    void Reset();        // an abortive close (RST)
    void StopListening(); // later connects are refused
    bool HasPendingConnection() const;
    // Fills the listener's queue with a connection it never takes, so that a
    // further connect gets no answer at all.
    void FillBacklog();

private:
    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t port_ = 0;
    long long bytesSent_ = 0;
    int filler_ = -1;
};
