#include "simulator/simulated_unit.h"

#include "protocol/command_table.h"
#include "protocol/reply_decoding.h"

#include <cstdio>

namespace {

constexpr std::uint8_t Code(int slot) { return CommandTable[slot].code; }

} // namespace

SimulatedUnit::SimulatedUnit(const UnitOptions& options, Clock::time_point start)
    : options_(options), start_(start) {}

int SimulatedUnit::RequestLength(std::uint8_t code) {
    if (code == Code(WriteSetting))
        return kSettingRequestLength;
    if (code == Code(WriteOutputState))
        return kOutputWriteLength;
    for (const CommandEntry& entry : CommandTable)
        if (entry.code == code)
            return entry.subCode == NoSubCode ? 1 : 2;
    return 0;
}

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
    int input = settingByte_ & 7;
    if (input >= 1 && input <= 5) {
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
    int time = (settingByte_ >> 4) & 3;
    long long pulses;
    if (time == 0) {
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
    char text[80];
    if (code == Code(CheckIdentification) && data == CommandTable[CheckIdentification].subCode)
        return {IdentificationFirstByte(now), IdentificationSecondByte(now)};
    if (code == Code(CheckOutputState) && data == CommandTable[CheckOutputState].subCode)
        return {code, outputs_};
    if (code == Code(WriteOutputState)) {
        outputs_ = data;
        return {code, outputs_};
    }
    if (code == Code(CheckPulseMode))
        return {code, StatusFor(code, pulseModeOn_)};
    if (code == Code(PulseModeOn) && (data == 1 || data == 2)) {
        pulseModeOn_ = data == 1;
        return {code, data};
    }
    if (code == Code(InquireCount) && data == CommandTable[InquireCount].subCode) {
        std::uint8_t digits[kCountDigits];
        EncodeCount(Count(now), digits);
        return {code, digits[0], digits[1], digits[2], digits[3]};
    }
    if (code == Code(CheckSetting))
        return {code, settingByte_, chatteringCode_};
    if (code == Code(WriteSetting)) {
        settingByte_ = static_cast<std::uint8_t>(data & 0x3F);
        chatteringCode_ = request[2];
        return {code, settingByte_, chatteringCode_};
    }
    if (code == Code(CheckContinuous))
        return {code, StatusFor(code, running_)};
    if (code == Code(StartContinuous) && (data == 1 || data == 2)) {
        if (data == 1 && !running_)
            runStart_ = now;
        if (data == 2 && running_)
            runStop_ = now;
        running_ = data == 1;
        return {code, data};
    }
    std::snprintf(text, sizeof text, "request %02X %02X not understood", code, data);
    problem = text;
    return {};
}
