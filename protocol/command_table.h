// The request set. A request is the code byte, then the sub-code unless it is
// NoSubCode. A reply begins with the code of the request it answers.
#pragma once

#include <cstdint>

enum class CommandSlot : int {
    CheckPulseMode = 0,       // E4
    PulseModeOn = 1,          // F4 01
    PulseModeOff = 2,         // F4 02
    InquireCount = 3,         // F5 04
    CheckSetting = 4,         // E6
    WriteSetting = 5,         // F6, setting byte, chattering code
    CheckContinuous = 6,      // E7
    StartContinuous = 7,      // F7 01
    StopContinuous = 8,       // F7 02
    CheckIdentification = 9,  // 55 55
    CheckOutputState = 10,    // E0 00
    WriteOutputState = 11,    // F0, output byte
};
constexpr int kCommandSlotCount = 12;

struct CommandEntry {
    std::uint8_t code;
    std::uint8_t subCode;
};

constexpr std::uint8_t NoSubCode = 0xFF; // the code byte goes out alone

// Constant data: the request set never changes while a program runs.
constexpr CommandEntry CommandTable[kCommandSlotCount] = {
    {0xE4, NoSubCode}, // "Check mode(E4)"
    {0xF4, 0x01},      // "Pulse mode ON(F401)"
    {0xF4, 0x02},      // "Pulse mode OFF(F402)"
    {0xF5, 0x04},      // "Inquiry count number(F504)"
    {0xE6, NoSubCode}, // "Check setting (E6)"
    {0xF6, NoSubCode}, // "Setting (F6 + Setting Detail)": always sent with its two bytes
    {0xE7, NoSubCode}, // "Check continuous measurement status(E7)"
    {0xF7, 0x01},      // "Start continuous measurement (F701)"
    {0xF7, 0x02},      // "Stop continuous measurement (F702)"
    {0x55, 0x55},      // "Check ID and Degital Information(5555)"
    {0xE0, 0x00},      // check output state
    {0xF0, NoSubCode}, // write output state: always sent with the output byte
};

constexpr const CommandEntry& EntryOf(CommandSlot slot) { return CommandTable[static_cast<int>(slot)]; }
constexpr std::uint8_t CodeOf(CommandSlot slot) { return EntryOf(slot).code; }
