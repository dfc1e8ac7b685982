#include "protocol/reply_decoding.h"

namespace {

struct StatusMeaning {
    std::uint8_t code;
    std::uint8_t onStatus;  // pulse mode ON, or measurement running
    std::uint8_t offStatus; // pulse mode OFF, or measurement stopped
};
constexpr StatusMeaning kStatusMeanings[] = {
    {CodeOf(CommandSlot::CheckPulseMode), 0, 1},
    {CodeOf(CommandSlot::PulseModeOn), 1, 2},
    {CodeOf(CommandSlot::CheckContinuous), 1, 0},
    {CodeOf(CommandSlot::StartContinuous), 1, 2},
};

} // namespace

void EncodeCount(unsigned count, std::uint8_t (&digits)[kCountDigits]) {
    bool overflow = count > kHighestCount;
    for (int i = kCountDigits - 1; i >= 0; --i, count >>= 4)
        digits[i] = overflow ? kOverflowDigit : static_cast<std::uint8_t>(count & 0xF);
}

Outcome OutcomeOf(std::uint8_t code, std::uint8_t status) {
    for (const StatusMeaning& meaning : kStatusMeanings) {
        if (meaning.code != code)
            continue;
        if (status == meaning.onStatus)
            return Outcome::On;
        if (status == meaning.offStatus)
            return Outcome::Off;
    }
    return Outcome::Unknown;
}

std::uint8_t StatusFor(std::uint8_t code, bool on) {
    for (const StatusMeaning& meaning : kStatusMeanings)
        if (meaning.code == code)
            return on ? meaning.onStatus : meaning.offStatus;
    return 0;
}
