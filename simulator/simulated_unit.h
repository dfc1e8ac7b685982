// A simulated pulse-counting unit: its state, and the reply to each request.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct UnitOptions {
    int modelCode = 0;          // 0 = KV-10, 5 = KV-15, ...
    int unitId = 1;
    std::uint8_t inputs = 0;    // DI1..DI5 in bits 0..4, besides the counting input
    double pulsesPerSecond = 25;
};

class SimulatedUnit {
public:
    using Clock = std::chrono::steady_clock;
    explicit SimulatedUnit(const UnitOptions& options, Clock::time_point start = Clock::now());

    // The reply to one whole request; an empty reply where the unit has none.
    // problem is set for a request the unit does not understand.
    std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& request, Clock::time_point now,
                                     std::string& problem);

    std::uint8_t IdentificationFirstByte(Clock::time_point now) const;
    std::uint8_t IdentificationSecondByte(Clock::time_point now) const;
    unsigned Count(Clock::time_point now) const;

private:
    std::uint8_t InputStates(Clock::time_point now) const;
    long long PulsesSince(Clock::time_point from, Clock::time_point to) const;

    UnitOptions options_;
    Clock::time_point start_;
    bool pulseModeOn_ = false;
    std::uint8_t settingByte_ = 0x21;  // DI1, UP, 1 s
    std::uint8_t chatteringCode_ = 0;
    bool running_ = false;
    Clock::time_point runStart_{};
    Clock::time_point runStop_{};
    std::uint8_t outputs_ = 0;
};
