// Whole replies read by name: every tool takes a reply's values from here,
// so that no two of them read the same bytes each in its own way.
#pragma once

#include "protocol/framing.h"
#include "protocol/reply_decoding.h"

// The reply to 55 55: the model, the unit ID and the five inputs.
struct Identification {
    int model = 0;
    int unitId = 0;
    std::uint8_t inputs = 0; // DI1 in bit 0 to DI5 in bit 4
    bool Lit(int input) const { return (inputs >> input) & 1; }
};
Identification ReadIdentification(const Bytes& reply);

// The reply to E4, F4, E7 or F7: pulse mode on or the measurement running,
// off or stopped, or a status byte that is neither.
Outcome ReadStatus(const Bytes& reply);
// Its status byte as it came, to name one that is neither.
inline std::uint8_t StatusByte(const Bytes& reply) { return reply[1]; }

// The reply to E6 or F6: the setting byte and the chattering code, as the
// unit holds them and a write gives them back.
struct Setting {
    std::uint8_t byte = 0;
    std::uint8_t chatteringCode = 0;
    int PulseInput() const { return PulseInputOf(byte); } // 1 for DI1
    int Edge() const { return EdgeOf(byte); }             // 1 for DOWN
    int MeasurementTime() const { return MeasurementTimeOf(byte); }
    bool StartStop() const { return MeasurementTime() == kStartStopTime; }
};
Setting ReadSetting(const Bytes& reply);

// The reply to F5 04.
CountReading ReadCount(const Bytes& reply);

// The reply to E0 00 or F0: DO1 in bit 0.
std::uint8_t ReadOutputs(const Bytes& reply);
