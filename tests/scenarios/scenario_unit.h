// A unit scripted by a scenario, on 127.0.0.1, written once for POSIX and
// Winsock so that the same scenarios run on Linux and on Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// "55 55" -> {0x55, 0x55}
Bytes FromHex(const std::string& text);
std::string ToHex(const Bytes& bytes);

class ScenarioUnit {
public:
    // Runs while the unit waits, so that the console's user interface, on
    // the same thread, goes on working.
    explicit ScenarioUnit(std::function<void()> whileWaiting);
    ~ScenarioUnit();
    ScenarioUnit(const ScenarioUnit&) = delete;
    ScenarioUnit& operator=(const ScenarioUnit&) = delete;

    std::uint16_t Port() const { return port_; }
    // Takes the console's next connection; an earlier one is closed.
    bool Accept();
    bool Connected() const;
    bool HasPendingConnection();
    void Send(const Bytes& bytes);
    void Close();
    // Stays connected but reads nothing more; the room it leaves for what
    // the console sends no longer grows.
    void StopReading();
    // Exactly count bytes, or fewer when the console closes or a generous
    // deadline passes.
    Bytes Receive(std::size_t count);
    // Everything up to the marker, which is not returned.
    Bytes ReceiveUntil(const Bytes& marker);
    Bytes ReceiveUntilClosed();

private:
    bool WaitReadable(std::intptr_t socket);
    std::function<void()> whileWaiting_;
    std::intptr_t listener_ = -1;
    std::intptr_t connection_ = -1;
    std::uint16_t port_ = 0;
};
