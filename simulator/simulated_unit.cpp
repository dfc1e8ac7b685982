#include "simulator/simulated_unit.h"

#include "protocol/framing.h"
#include "protocol/reply_decoding.h"


namespace {

constexpr std::uint8_t SubCode(CommandSlot slot) { return EntryOf(slot).subCode; }

} // namespace

SimulatedUnit::SimulatedUnit(const UnitOptions& options, Clock::time_point start)
    : options_(options), start_(start) {}

long long SimulatedUnit::PulsesSince(Clock::time_point from, Clock::time_point to) const {
    auto pulsesAt = [&](Clock::time_point t) {
        return static_cast<long long>(std::chrono::duration<double>(t - start_).count() * options_.pulsesPerSecond);
    };
    return to > from ? pulsesAt(to) - pulsesAt(from) : 0;
}

// The counting input shows the pulses themselves: it is lit for every other
// pulse, so its lamp blinks at half the pulse rate.
std::uint8_t SimulatedUnit::InputStates(Clock::time_point now) const {
    std::uint8_t states = options_.inputs & 0x1F;
    int input = PulseInputOf(settingByte_);
    if (input >= 1 && input <= kPulseInputs) {
        std::uint8_t bit = static_cast<std::uint8_t>(1u << (input - 1));
        states = static_cast<std::uint8_t>((states & ~bit) | ((PulsesSince(start_, now) & 1) ? bit : 0));
    }
    return states;
}

std::uint8_t SimulatedUnit::IdentificationFirstByte(Clock::time_point now) const {
    return ::IdentificationFirstByte(options_.modelCode, options_.unitId, InputStates(now));
}

std::uint8_t SimulatedUnit::IdentificationSecondByte(Clock::time_point now) const {
    return ::IdentificationSecondByte(InputStates(now));
}

// Pulses counted while pulse mode is on: over the last whole measurement
// window, or from start to stop for START-STOP.
unsigned SimulatedUnit::Count(Clock::time_point now) const {
    if (!pulseModeOn_)
        return 0;
    int time = MeasurementTimeOf(settingByte_);
    long long pulses;
    if (time == kStartStopTime) {
        if (runStart_ == Clock::time_point{})
            return 0;
        pulses = PulsesSince(runStart_, running_ ? now : runStop_);
    } else {
        auto window = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kGateSecondsOfTime[time]));
        auto windowsDone = (now - start_) / window;
        Clock::time_point windowEnd = start_ + windowsDone * window;
        pulses = windowsDone > 0 ? PulsesSince(windowEnd - window, windowEnd) : 0;
    }
    return static_cast<unsigned>(pulses);
}

std::vector<std::uint8_t> SimulatedUnit::Answer(const std::vector<std::uint8_t>& request, Clock::time_point now,
                                                std::string& problem) {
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
        pulseModeOn_ = data == 1;
        return {code, data};
    }
    if (code == CodeOf(CommandSlot::InquireCount) && data == SubCode(CommandSlot::InquireCount)) {
        std::uint8_t digits[kCountDigits];
        EncodeCount(Count(now), digits);
        return {code, digits[0], digits[1], digits[2], digits[3]};
    }
    if (code == CodeOf(CommandSlot::CheckSetting))
        return {code, settingByte_, chatteringCode_};
    if (code == CodeOf(CommandSlot::WriteSetting)) {
        settingByte_ = static_cast<std::uint8_t>(data & 0x3F);
        chatteringCode_ = request[2];
        return {code, settingByte_, chatteringCode_};
    }
    if (code == CodeOf(CommandSlot::CheckContinuous))
        return {code, StatusFor(code, running_)};
    if (code == CodeOf(CommandSlot::StartContinuous) && (data == 1 || data == 2)) {
        if (data == 1 && !running_)
            runStart_ = now;
        if (data == 2 && running_)
            runStop_ = now;
        running_ = data == 1;
        return {code, data};
    }
    problem = "request " + HexBytes(request) + " not understood";
    return {};
}
