// What the unit's replies say, as plain values. The console's reply handlers,
// korrin-cli and korrin-sim all read and write the replies through these.
#pragma once

#include "protocol/command_table.h"

#include <cstdint>

// ---- Identification -------------------------------------------------------------
// First byte: DI1 in bit 7, the model code in bits 6-4, the unit ID inverted
// in bits 3-0. Second byte: DI2..DI5 in bits 0-3.
constexpr int ModelOf(std::uint8_t firstByte) { return (firstByte >> 4) & 7; }
constexpr int UnitIdOf(std::uint8_t firstByte) { return ~firstByte & 0x0F; }
// The unit ID as its rotary switch shows it and every tool writes it: one
// hexadecimal digit, 0 to F.
constexpr char UnitIdDigit(int unitId) { return "0123456789ABCDEF"[unitId & 0x0F]; }
// DI1 to DI5, all in every identification reply; input 0 is DI1.
constexpr int kInputCount = 5;
constexpr int InputLit(std::uint8_t firstByte, std::uint8_t secondByte, int input) {
    return input == 0 ? (firstByte >> 7) & 1 : (secondByte >> (input - 1)) & 1;
}
// inputs: DI1..DI5 in bits 0..4.
constexpr std::uint8_t IdentificationFirstByte(int model, int unitId, std::uint8_t inputs) {
    return static_cast<std::uint8_t>(((inputs & 1) << 7) | ((model & 7) << 4) | (~unitId & 0x0F));
}
constexpr std::uint8_t IdentificationSecondByte(std::uint8_t inputs) {
    return static_cast<std::uint8_t>((inputs & 0x1F) >> 1);
}

// ---- Count --------------------------------------------------------------------------
// Four digit bytes, most significant first, each a plain value of weight
// 16^n; 0x10 in any of them means overflow. Larger values are not rejected:
// they enter the sum as they are.
constexpr int kCountDigits = 4;
constexpr std::uint8_t kOverflowDigit = 0x10;
constexpr unsigned kHighestCount = 0xFFFF;

struct CountReading {
    unsigned count;
    bool overflow;
};

constexpr CountReading DecodeCount(const int (&digits)[kCountDigits]) {
    CountReading reading{0, false};
    for (int digit : digits) {
        reading.overflow = reading.overflow || digit == kOverflowDigit;
        reading.count = reading.count * 16 + static_cast<unsigned>(digit);
    }
    return reading;
}

// A count above kHighestCount goes out as overflow.
void EncodeCount(unsigned count, std::uint8_t (&digits)[kCountDigits]);

// ---- Output state -----------------------------------------------------------------
// Bit 0 = DO1, bit 1 = DO2, bit 2 = DO3.
constexpr int kOutputCount = 3;
constexpr int OutputLit(std::uint8_t state, int output) { return (state >> output) & 1; }
constexpr std::uint8_t WithOutput(std::uint8_t state, int output, bool on) {
    return static_cast<std::uint8_t>(on ? state | (1 << output) : state & ~(1 << output));
}

// ---- Pulse mode and continuous measurement ------------------------------------------
// The check replies count differently from the switch replies: E4 reports
// pulse mode ON with 0, while F4, E7 and F7 use 1 for ON or running.
enum class Outcome { On, Off, Unknown };
Outcome OutcomeOf(std::uint8_t code, std::uint8_t status);
// The status byte a reply with this code carries for on or off.
std::uint8_t StatusFor(std::uint8_t code, bool on);

// ---- Setting --------------------------------------------------------------------------
// The setting byte: pulse input 1-5 in bits 0-2, edge in bit 3 (1 = DOWN),
// measurement time in bits 4-5 (0 = START-STOP, 1 = 0.1 s, 2 = 1 s,
// 3 = 10 s). The chattering code: 0 = off, 4-20 = ms. The console's set-up
// lists hold them by position.
constexpr int kPulseInputs = 5;
constexpr int kEdges = 2;
constexpr int kStartStopTime = 0;
// Measurement time of each entry of the measurement-time list: 0.1 s, 1 s,
// 10 s, START-STOP.
constexpr int kMeasurementTimeOfEntry[] = {1, 2, 3, 0};
constexpr int kMeasurementTimes = 4;
// The gate time each measurement-time code stands for, in seconds; none for
// START-STOP.
constexpr double kGateSecondsOfTime[] = {0, 0.1, 1, 10};
constexpr int kChatteringEntries = 18;
constexpr int kChatteringOffset = 3; // entry k >= 1 stands for k + 3 ms
constexpr int kChatteringMin = 4;
constexpr int kChatteringMax = 20;

constexpr int PulseInputOf(std::uint8_t settingByte) { return settingByte & 7; }
constexpr int EdgeOf(std::uint8_t settingByte) { return (settingByte >> 3) & 1; }
constexpr int MeasurementTimeOf(std::uint8_t settingByte) { return (settingByte >> 4) & 3; }
// The setting byte with another measurement time, its input and edge kept.
constexpr std::uint8_t WithMeasurementTime(std::uint8_t settingByte, int time) {
    return static_cast<std::uint8_t>((settingByte & ~0x30) | (time & 3) << 4);
}
constexpr int MeasurementTimeEntry(int time) {
    int entry = 0;
    while (kMeasurementTimeOfEntry[entry] != time)
        ++entry;
    return entry;
}
// -1 for a code no entry stands for.
constexpr int ChatteringEntry(std::uint8_t code) {
    if (code == 0)
        return 0;
    return code >= kChatteringMin && code <= kChatteringMax ? code - kChatteringOffset : -1;
}
// From the lists' entries; any entry out of range makes the whole byte 0.
constexpr std::uint8_t SettingByte(int inputEntry, int edgeEntry, int timeEntry) {
    if (inputEntry < 0 || inputEntry >= kPulseInputs || edgeEntry < 0 || edgeEntry >= kEdges || timeEntry < 0 ||
        timeEntry >= kMeasurementTimes)
        return 0;
    return static_cast<std::uint8_t>(kMeasurementTimeOfEntry[timeEntry] * 16 + edgeEntry * 8 + inputEntry + 1);
}
constexpr std::uint8_t ChatteringCode(int entry) {
    return entry <= 0 || entry >= kChatteringEntries ? 0 : static_cast<std::uint8_t>(entry + kChatteringOffset);
}
