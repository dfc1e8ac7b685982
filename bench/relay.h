// A relay between the console and a unit that forwards both ways and stamps
// every whole request from the console as it passes.
#pragma once

#include "tests/support/loopback.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

struct StampedRequest {
    using Clock = std::chrono::steady_clock;
    Clock::time_point time;
    Bytes bytes;
};

double ProcessCpuSeconds();

// Forwards both ways until either side closes.
class Relay {
public:
    Relay(int console, int unit);
    // The relay thread's own CPU time.
    double CpuSeconds() const;
    // Ends the relay; what it stamped.
    std::vector<StampedRequest> Finish();

private:
    void Run(int console, int unit);
    void Stamp(Bytes& pending, const std::uint8_t* bytes, std::size_t count);

    std::atomic<bool> stop_{false};
    std::vector<StampedRequest> requests_;
    clockid_t cpuClock_{};
    std::thread thread_;
};

