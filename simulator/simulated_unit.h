// A simulated pulse-counting unit: its state, the pulses on its counting
// input, and the reply to each request.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The highest pulse rate a unit is given, per second.
constexpr double kHighestPulseRate = 1e6;

// Whether rate may be given to a unit: a finite number from 0 to the highest.
bool IsPulseRate(double rate);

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
    // problem is set for a request the unit does not understand. While the
    // unit is paused, every request is dropped: no reply, no change.
    std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& request, Clock::time_point now,
                                     std::string& problem);

    std::uint8_t IdentificationFirstByte(Clock::time_point now) const;
    std::uint8_t IdentificationSecondByte(Clock::time_point now) const;
    // The count the unit holds, as F5 04 would answer it; above kHighestCount
    // it answers the overflow mark instead.
    long long Count(Clock::time_point now) const;

    // Pulses on the counting input since the unit was made, and of those the
    // ones it counted: with pulse mode on, and in START-STOP only while the
    // measurement runs.
    long long PulsesArrived(Clock::time_point now) const;
    long long PulsesCounted(Clock::time_point now) const;
    bool PulseModeOn() const { return pulseModeOn_; }
    bool Measuring() const { return running_; }
    // Requests that switched its pulse mode, wrote its setting, or started or
    // stopped its measurement: whether anyone changed its set-up.
    long long SetUpWrites() const { return setUpWrites_; }

    // From now on pulses come at the new rate, the first of them 1/rate after
    // now; 0 stops them.
    void SetRate(double pulsesPerSecond, Clock::time_point now);
    // A power cycle: count 0, pulse mode off, measurement stopped, outputs
    // off, gate windows from now on. The setting byte and chattering code are
    // kept, as the unit keeps them.
    void Restart(Clock::time_point now);
    // The START-STOP count jumps past kHighestCount, as if that many pulses
    // had been counted unseen, until the measurement is started anew.
    void JumpPastHighestCount();
    // Until then every request is dropped; pulses keep arriving and counting.
    void PauseUntil(Clock::time_point until) { pausedUntil_ = until; }
    // From now on the identification names this model and unit ID, as
    // another unit put in its place would; the rest of its state stays.
    void Identify(int modelCode, int unitId);
    // The next F5 04 answers half the count, once, as a garbled reply might.
    void HalveNextCount() { halveNextCount_ = true; }

private:
    // From start on, pulse k comes at start + k / rate, k = 1, 2, ...; before
    // start came pulsesBefore.
    struct RateSegment {
        Clock::time_point start;
        double rate = 0;
        long long pulsesBefore = 0;
    };

    std::uint8_t InputStates(Clock::time_point now) const;
    bool StartStop() const;
    // Whether a pulse arriving now is counted.
    bool Counting() const;
    // Pulses counted since the last settling, not yet in the totals.
    long long Unsettled(Clock::time_point now) const;
    // Brings the totals up to now; done before the counting state changes.
    void Settle(Clock::time_point now);

    UnitOptions options_;
    std::vector<RateSegment> segments_; // the latest last; only those a gate window may still reach
    Clock::time_point gateOrigin_;      // gate windows are whole windows from here
    bool pulseModeOn_ = false;
    std::uint8_t settingByte_ = 0x21;  // DI1, UP, 1 s
    std::uint8_t chatteringCode_ = 0;
    bool running_ = false;
    std::uint8_t outputs_ = 0;
    Clock::time_point pausedUntil_{};
    // The totals up to the last settling, when settledArrived pulses had come.
    long long settledArrived_ = 0;
    long long counted_ = 0;
    long long measured_ = 0; // counted in START-STOP since the measurement last started
    bool jumpedPastHighest_ = false;
    bool halveNextCount_ = false;
    long long setUpWrites_ = 0;
};
