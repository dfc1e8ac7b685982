// The simulated unit: pulses over rate segments, and what it counts of them.
#include "simulator/simulated_unit.h"

#include "protocol/framing.h"
#include "protocol/reply_decoding.h"

#include <algorithm>
#include <cmath>
#include <ranges>

namespace {

constexpr std::uint8_t SubCode(CommandSlot slot) { return EntryOf(slot).subCode; }

// A gate window ends at most one window before now, and is at most the
// longest gate long: older rate segments are never looked at again.
constexpr auto kLongestLookBack = std::chrono::seconds(2 * static_cast<int>(std::ranges::max(kGateSecondsOfTime)));

} // namespace

bool IsPulseRate(double rate) { return std::isfinite(rate) && rate >= 0 && rate <= kHighestPulseRate; }

SimulatedUnit::SimulatedUnit(const UnitOptions& options, Clock::time_point start)
    : options_(options), segments_{{start, options.pulsesPerSecond, 0}}, gateOrigin_(start) {}

// Whole nanoseconds times the rate, in long double: a pulse due at a whole
// nanosecond has arrived at that moment, not a rounding later.
long long SimulatedUnit::PulsesArrived(Clock::time_point now) const {
    auto segment = std::find_if(segments_.rbegin(), std::prev(segments_.rend()),
                                [now](const RateSegment& s) { return s.start <= now; });
    if (now <= segment->start || segment->rate == 0)
        return segment->pulsesBefore;
    long long nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - segment->start).count();
    return segment->pulsesBefore +
           static_cast<long long>(std::floor(static_cast<long double>(nanoseconds) * segment->rate / 1e9L));
}

void SimulatedUnit::SetRate(double pulsesPerSecond, Clock::time_point now) {
    segments_.push_back({now, pulsesPerSecond, PulsesArrived(now)});
    while (segments_.size() > 1 && segments_[1].start <= now - kLongestLookBack)
        segments_.erase(segments_.begin());
}

bool SimulatedUnit::StartStop() const { return MeasurementTimeOf(settingByte_) == kStartStopTime; }

bool SimulatedUnit::Counting() const { return pulseModeOn_ && (running_ || !StartStop()); }

long long SimulatedUnit::Unsettled(Clock::time_point now) const {
    return Counting() ? PulsesArrived(now) - settledArrived_ : 0;
}

void SimulatedUnit::Settle(Clock::time_point now) {
    long long fresh = Unsettled(now);
    counted_ += fresh;
    if (StartStop())
        measured_ += fresh;
    settledArrived_ = PulsesArrived(now);
}

long long SimulatedUnit::PulsesCounted(Clock::time_point now) const { return counted_ + Unsettled(now); }

void SimulatedUnit::Restart(Clock::time_point now) {
    Settle(now);
    pulseModeOn_ = false;
    running_ = false;
    measured_ = 0;
    jumpedPastHighest_ = false;
    outputs_ = 0;
    gateOrigin_ = now;
    pausedUntil_ = {};
}

void SimulatedUnit::JumpPastHighestCount() { jumpedPastHighest_ = true; }

void SimulatedUnit::Identify(int modelCode, int unitId) {
    options_.modelCode = modelCode;
    options_.unitId = unitId;
}

// The counting input shows the pulses themselves: it is lit for every other
// pulse, so its lamp blinks at half the pulse rate.
std::uint8_t SimulatedUnit::InputStates(Clock::time_point now) const {
    std::uint8_t states = options_.inputs & 0x1F;
    int input = PulseInputOf(settingByte_);
    if (input >= 1 && input <= kPulseInputs) {
        std::uint8_t bit = static_cast<std::uint8_t>(1u << (input - 1));
        states = static_cast<std::uint8_t>((states & ~bit) | ((PulsesArrived(now) & 1) ? bit : 0));
    }
    return states;
}

std::uint8_t SimulatedUnit::IdentificationFirstByte(Clock::time_point now) const {
    return ::IdentificationFirstByte(options_.modelCode, options_.unitId, InputStates(now));
}

std::uint8_t SimulatedUnit::IdentificationSecondByte(Clock::time_point now) const {
    return ::IdentificationSecondByte(InputStates(now));
}

// Pulses counted while pulse mode is on: over the last whole gate window,
// whatever pulse mode was meanwhile, or in START-STOP those counted since the
// measurement last started.
long long SimulatedUnit::Count(Clock::time_point now) const {
    if (!pulseModeOn_)
        return 0;
    if (StartStop())
        return measured_ + Unsettled(now) + (jumpedPastHighest_ ? kHighestCount + 1 : 0);
    auto window = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(kGateSecondsOfTime[MeasurementTimeOf(settingByte_)]));
    auto windowsDone = (now - gateOrigin_) / window;
    if (windowsDone <= 0)
        return 0;
    Clock::time_point windowEnd = gateOrigin_ + windowsDone * window;
    return PulsesArrived(windowEnd) - PulsesArrived(windowEnd - window);
}

std::vector<std::uint8_t> SimulatedUnit::Answer(const std::vector<std::uint8_t>& request, Clock::time_point now,
                                                std::string& problem) {
    if (now < pausedUntil_)
        return {};
    std::uint8_t code = request[0];
    std::uint8_t data = request.size() > 1 ? request[1] : 0;
    if (code == CodeOf(CommandSlot::CheckIdentification) && data == SubCode(CommandSlot::CheckIdentification))
        return {IdentificationFirstByte(now), IdentificationSecondByte(now)};
    if (code == CodeOf(CommandSlot::CheckOutputState) && data == SubCode(CommandSlot::CheckOutputState))
        return {code, outputs_};
    if (code == CodeOf(CommandSlot::WriteOutputState)) {
        outputs_ = data;
        return {code, outputs_};
    }
    if (code == CodeOf(CommandSlot::CheckPulseMode))
        return {code, StatusFor(code, pulseModeOn_)};
    if (code == CodeOf(CommandSlot::PulseModeOn) && (data == 1 || data == 2)) {
        Settle(now);
        ++setUpWrites_;
        pulseModeOn_ = data == 1;
        return {code, data};
    }
    if (code == CodeOf(CommandSlot::InquireCount) && data == SubCode(CommandSlot::InquireCount)) {
        std::uint8_t digits[kCountDigits];
        long long count = std::min<long long>(Count(now), kHighestCount + 1);
        if (halveNextCount_)
            count /= 2;
        halveNextCount_ = false;
        EncodeCount(static_cast<unsigned>(count), digits);
        return {code, digits[0], digits[1], digits[2], digits[3]};
    }
    if (code == CodeOf(CommandSlot::CheckSetting))
        return {code, settingByte_, chatteringCode_};
    if (code == CodeOf(CommandSlot::WriteSetting)) {
        Settle(now);
        ++setUpWrites_;
        settingByte_ = static_cast<std::uint8_t>(data & 0x3F);
        chatteringCode_ = request[2];
        return {code, settingByte_, chatteringCode_};
    }
    if (code == CodeOf(CommandSlot::CheckContinuous))
        return {code, StatusFor(code, running_)};
    if (code == CodeOf(CommandSlot::StartContinuous) && (data == 1 || data == 2)) {
        Settle(now);
        ++setUpWrites_;
        if (data == 1 && !running_) {
            measured_ = 0;
            jumpedPastHighest_ = false;
        }
        running_ = data == 1;
        return {code, data};
    }
    problem = "request " + HexBytes(request) + " not understood";
    return {};
}
