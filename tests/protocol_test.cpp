// The protocol's vocabulary as tables of frames: what each byte on the wire
// means, checked without a socket, a window or a process.
#include "protocol/framing.h"
#include "protocol/replies.h"
#include "protocol/reply_decoding.h"
#include "protocol/unit_models.h"

#include <gtest/gtest.h>

namespace {

// Turns a row's text such as "F5 04" into the bytes F5 and 04. The step is three while a space
// follows the pair and two at the last pair, so the loop ends exactly on the terminator. The text
// must be whole pairs of hex digits with at most one space between them.
Bytes FromHex(const char* hex) {
    Bytes bytes;
    for (const char* p = hex; *p != '\0'; p += p[2] == ' ' ? 3 : 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    return bytes;
}

} // namespace

TEST(FramingTest, EverySlotHasItsRequestBytes) {
    // The write slots stand here with their code alone, F6 and F0; the bytes that vary are added
    // by SettingWriteRequest and OutputWriteRequest, checked below the loop.
    const struct {
        CommandSlot slot;
        const char* bytes;
    } rows[] = {
        {CommandSlot::CheckPulseMode, "E4"},      {CommandSlot::PulseModeOn, "F4 01"},
        {CommandSlot::PulseModeOff, "F4 02"},     {CommandSlot::InquireCount, "F5 04"},
        {CommandSlot::CheckSetting, "E6"},        {CommandSlot::WriteSetting, "F6"},
        {CommandSlot::CheckContinuous, "E7"},     {CommandSlot::StartContinuous, "F7 01"},
        {CommandSlot::StopContinuous, "F7 02"},   {CommandSlot::CheckIdentification, "55 55"},
        {CommandSlot::CheckOutputState, "E0 00"}, {CommandSlot::WriteOutputState, "F0"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(HexBytes(RequestBytes(row.slot)), row.bytes) << static_cast<int>(row.slot);
    EXPECT_EQ(HexBytes(SettingWriteRequest(0x21, 0x0A)), "F6 21 0A");
    EXPECT_EQ(HexBytes(OutputWriteRequest(0x05)), "F0 05");
}

// What a unit reads: how many bytes a request that begins with a code has,
// and how many the reply to it has.
TEST(FramingTest, RequestAndReplyLengthsByCode) {
    // Both lengths count the code byte itself: the count reply F5 is the code and four digits, so
    // 5.
    const struct {
        std::uint8_t code;
        int request;
        std::size_t reply;
    } rows[] = {
        {0x55, 2, 2}, // the identification reply is two data bytes
        {0xE0, 2, 2}, {0xF0, 2, 2}, {0xE4, 1, 2}, {0xF4, 2, 2}, {0xF5, 2, 5},
        {0xE6, 1, 3}, {0xF6, 3, 3}, {0xE7, 1, 2}, {0xF7, 2, 2},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(RequestLength(row.code), row.request) << HexBytes(&row.code, 1);
        EXPECT_EQ(ReplyLength(row.code), row.reply) << HexBytes(&row.code, 1);
    }
    // Zero is the answer for a byte that begins no request. 54, E5 and F8 lie right beside known
    // codes, so a range check in place of an exact match would show here.
    for (std::uint8_t unknown : {0x00, 0x01, 0x54, 0xE5, 0xF8, 0xFF})
        EXPECT_EQ(RequestLength(unknown), 0) << HexBytes(&unknown, 1);
}

// Every first byte of a reply decides its payload; any byte that is no reply
// code begins an identification reply, one more byte.
TEST(FramingTest, EveryFirstByteHasItsPayloadLength) {
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int byte = 0; byte < 256; ++byte) {
        // The payload leaves out the first byte, so each number is one less than the reply length
        // above: 4 for F5 where ReplyLength gives 5.
        int expected = byte == 0xF5 ? 4 : byte == 0xE6 || byte == 0xF6 ? 2 : 1;
        EXPECT_EQ(ReplyPayloadLength(static_cast<std::uint8_t>(byte)), expected) << byte;
    }
}

TEST(FramingTest, HexBytes) {
    EXPECT_EQ(HexBytes(Bytes{}), "");
    EXPECT_EQ(HexBytes(Bytes{0x00}), "00");
    // Digits come out in upper case whatever the source literal looks like, and no space follows
    // the last byte; the tables in these tests compare against that exact form.
    EXPECT_EQ(HexBytes(Bytes{0xF5, 0x04, 0xab}), "F5 04 AB");
}

TEST(DecodingTest, CountDigits) {
    // Each payload byte is one hex digit, the highest first: 01 02 03 04 reads as 0x1234. A digit
    // of 0x10 is added with its full weight, so four of them give 0x10000 + 0x1000 + 0x100 + 0x10
    // = 0x11110. The count 0x100 in the last row could also come from an ordinary reply, so only
    // the flag tells the overflow.
    const struct {
        const char* reply;
        unsigned count;
        bool overflow;
    } rows[] = {
        {"F5 00 00 00 00", 0, false},      {"F5 00 00 01 02", 0x12, false},
        {"F5 0F 0F 0F 0F", 0xFFFF, false}, {"F5 01 02 03 04", 0x1234, false},
        {"F5 10 10 10 10", 0x11110, true}, // the overflow mark in every digit
        {"F5 00 00 10 00", 0x100, true},   // in any one digit it is overflow
    };
    for (const auto& row : rows) {
        Bytes reply = FromHex(row.reply);
        CountReading reading = DecodeCount({reply[1], reply[2], reply[3], reply[4]});
        EXPECT_EQ(reading.count, row.count) << row.reply;
        EXPECT_EQ(reading.overflow, row.overflow) << row.reply;
    }
}

TEST(DecodingTest, CountsAreEncodedAsTheUnitSendsThem) {
    // Up to 0xFFFF this is the inverse of DecodeCount. From 0x10000 the digits are all the
    // overflow mark, and decoding them gives 0x11110, not the count that went in.
    const struct {
        unsigned count;
        const char* digits;
    } rows[] = {{0, "00 00 00 00"}, {0x1234, "01 02 03 04"}, {0xFFFF, "0F 0F 0F 0F"}, {0x10000, "10 10 10 10"}};
    for (const auto& row : rows) {
        std::uint8_t digits[kCountDigits];
        EncodeCount(row.count, digits);
        EXPECT_EQ(HexBytes(digits, kCountDigits), row.digits) << row.count;
    }
}

TEST(DecodingTest, StatusCodesAndTheirOutcomes) {
    // The same status byte means different things after different codes: 01 is Off after E4 but On
    // after F4, E7 and F7, and Off is 02 in the F replies but 00 after E7. The code must therefore
    // always go along with the status.
    const struct {
        const char* reply;
        Outcome outcome;
    } rows[] = {
        {"E4 00", Outcome::On},      {"E4 01", Outcome::Off},     {"E4 02", Outcome::Unknown},
        {"F4 01", Outcome::On},      {"F4 02", Outcome::Off},     {"F4 00", Outcome::Unknown},
        {"E7 01", Outcome::On},      {"E7 00", Outcome::Off},     {"E7 02", Outcome::Unknown},
        {"F7 01", Outcome::On},      {"F7 02", Outcome::Off},     {"F7 FF", Outcome::Unknown},
        {"E0 01", Outcome::Unknown}, // no status reply at all
    };
    for (const auto& row : rows) {
        Bytes reply = FromHex(row.reply);
        EXPECT_EQ(OutcomeOf(reply[0], reply[1]), row.outcome) << row.reply;
        // StatusFor takes only on or off, so a row with an unknown outcome has no way back to its
        // byte.
        if (row.outcome != Outcome::Unknown) {
            EXPECT_EQ(StatusFor(reply[0], row.outcome == Outcome::On), reply[1]) << row.reply;
        }
    }
}

// The setting byte and the set-up lists' entries, both ways.
TEST(DecodingTest, SettingByteAndListEntries) {
    // The input, counted from 1, is in the low three bits, the edge in bit 3 and the time in bits
    // 4 and 5. DI5, DOWN, 10 s is 5 + 8 + 0x30 = 0x3D. The times of entries 0, 1 and 2 are coded
    // 1, 2 and 3, while entry 3, START-STOP, is coded 0.
    const struct {
        int input, edge, time; // list entries
        std::uint8_t settingByte;
    } rows[] = {
        {0, 0, 0, 0x11}, // DI1, UP, 0.1 s
        {0, 0, 1, 0x21}, // DI1, UP, 1 s
        {4, 1, 2, 0x3D}, // DI5, DOWN, 10 s
        {2, 1, 3, 0x0B}, // DI3, DOWN, START-STOP
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SettingByte(row.input, row.edge, row.time), row.settingByte);
        EXPECT_EQ(PulseInputOf(row.settingByte) - 1, row.input);
        EXPECT_EQ(EdgeOf(row.settingByte), row.edge);
        EXPECT_EQ(MeasurementTimeEntry(MeasurementTimeOf(row.settingByte)), row.time);
    }
    // Zero can stand for a refused choice because a valid byte has an input of at least 1 in its
    // low bits.
    const int outOfRange[][3] = {{5, 0, 0}, {0, 2, 0}, {0, 0, 4}, {-1, 0, 0}};
    for (const auto& entries : outOfRange)
        EXPECT_EQ(SettingByte(entries[0], entries[1], entries[2]), 0) << entries[0] << entries[1] << entries[2];
    // From entry 1 on the code is the entry plus 3, so entry 17 gives 20. An entry outside the
    // list gives 0, the same code as entry 0.
    const struct {
        int entry;
        std::uint8_t code;
    } chattering[] = {{0, 0}, {1, 4}, {17, 20}, {18, 0}, {-1, 0}};
    for (const auto& row : chattering)
        EXPECT_EQ(ChatteringCode(row.entry), row.code) << row.entry;
    // The way back does tell a bad value apart: a code with no entry, such as 3 or 21, gives -1
    // and not entry 0.
    const int entries[][2] = {{0, 0}, {4, 1}, {20, 17}, {3, -1}, {21, -1}, {0xFF, -1}};
    for (const auto& row : entries)
        EXPECT_EQ(ChatteringEntry(static_cast<std::uint8_t>(row[0])), row[1]) << row[0];
}

TEST(DecodingTest, IdentificationBytes) {
    // The first byte holds DI1 in bit 7, the model in bits 4 to 6 and the unit ID inverted in the
    // low four bits; the second holds DI2 to DI5 from bit 0 up. For 55 0A that is model 5, unit ID
    // 0xA (the inverse of 5), and DI3 and DI5 lit. These functions look at no reply code: F5,
    // which begins a count reply elsewhere, is here model 7, unit 0xA, DI1 lit.
    const struct {
        const char* reply;
        int model, unitId;
        const char* inputs; // DI1..DI5
        int reported;       // inputs a tool reports for the model
    } rows[] = {
        {"0E 00", 0, 1, "00000", 3}, {"DE 0F", 5, 1, "11111", 5}, {"55 0A", 5, 0xA, "00101", 5},
        {"1F 01", 1, 0, "01000", 5}, // a model without lamps reports all five
        {"F5 00", 7, 0xA, "10000", 5},
    };
    for (const auto& row : rows) {
        Bytes reply = FromHex(row.reply);
        EXPECT_EQ(ModelOf(reply[0]), row.model) << row.reply;
        EXPECT_EQ(UnitIdOf(reply[0]), row.unitId) << row.reply;
        std::string inputs;
        for (int i = 0; i < 5; ++i)
            inputs += InputLit(reply[0], reply[1], i) ? '1' : '0';
        EXPECT_EQ(inputs, row.inputs) << row.reply;
        EXPECT_EQ(InputsReported(row.model), row.reported) << row.reply;
        // For encoding, DI1 is bit 0: "00101" becomes 0x14, whose upper four bits moved down by
        // one give the second byte 0A.
        std::uint8_t bits = 0;
        for (int i = 0; i < 5; ++i)
            bits = static_cast<std::uint8_t>(bits | (row.inputs[i] == '1') << i);
        EXPECT_EQ(IdentificationFirstByte(row.model, row.unitId, bits), reply[0]) << row.reply;
        EXPECT_EQ(IdentificationSecondByte(bits), reply[1]) << row.reply;
    }
    EXPECT_EQ(kSilentlyRefusedModel, 7);
}

// Every reply the unit sends, read whole by name as every tool reads it.
TEST(RepliesTest, EveryReplyIsReadByName) {
    const struct {
        const char* reply;
        int model, unitId;
        std::uint8_t inputs; // DI1 in bit 0
    } identifications[] = {
        {"0E 00", 0, 1, 0x00}, {"DE 0F", 5, 1, 0x1F}, {"55 0A", 5, 0xA, 0x14}, {"F5 00", 7, 0xA, 0x01},
    };
    for (const auto& row : identifications) {
        const Identification identification = ReadIdentification(FromHex(row.reply));
        EXPECT_EQ(identification.model, row.model) << row.reply;
        EXPECT_EQ(identification.unitId, row.unitId) << row.reply;
        EXPECT_EQ(identification.inputs, row.inputs) << row.reply;
        for (int i = 0; i < kInputCount; ++i)
            EXPECT_EQ(identification.Lit(i), ((row.inputs >> i) & 1) != 0) << row.reply << " DI" << i + 1;
    }
    const struct {
        const char* reply;
        Outcome outcome;
    } statuses[] = {
        {"E4 00", Outcome::On}, {"E4 01", Outcome::Off}, {"F4 01", Outcome::On},      {"F4 02", Outcome::Off},
        {"E7 01", Outcome::On}, {"E7 00", Outcome::Off}, {"F7 02", Outcome::Off},     {"F7 09", Outcome::Unknown},
    };
    for (const auto& row : statuses) {
        EXPECT_EQ(ReadStatus(FromHex(row.reply)), row.outcome) << row.reply;
        EXPECT_EQ(StatusByte(FromHex(row.reply)), FromHex(row.reply)[1]) << row.reply;
    }
    const struct {
        const char* reply;
        std::uint8_t byte, chatteringCode;
        int pulseInput, measurementTime;
        bool startStop;
    } settings[] = {
        {"E6 11 00", 0x11, 0, 1, 1, false}, // DI1, UP, 0.1 s, no filter
        {"E6 3D 14", 0x3D, 20, 5, 3, false}, // DI5, DOWN, 10 s, 20 ms
        {"F6 0B 04", 0x0B, 4, 3, kStartStopTime, true}, // the reply to a write: DI3, DOWN, START-STOP, 4 ms
    };
    for (const auto& row : settings) {
        const Setting setting = ReadSetting(FromHex(row.reply));
        EXPECT_EQ(setting.byte, row.byte) << row.reply;
        EXPECT_EQ(setting.chatteringCode, row.chatteringCode) << row.reply;
        EXPECT_EQ(setting.PulseInput(), row.pulseInput) << row.reply;
        EXPECT_EQ(setting.MeasurementTime(), row.measurementTime) << row.reply;
        EXPECT_EQ(setting.StartStop(), row.startStop) << row.reply;
    }
    const struct {
        const char* reply;
        unsigned count;
        bool overflow;
    } counts[] = {{"F5 00 00 00 00", 0, false}, {"F5 0F 0F 0F 0F", 0xFFFF, false}, {"F5 00 10 00 00", 0x1000, true}};
    for (const auto& row : counts) {
        const CountReading count = ReadCount(FromHex(row.reply));
        EXPECT_EQ(count.count, row.count) << row.reply;
        EXPECT_EQ(count.overflow, row.overflow) << row.reply;
    }
    for (const char* reply : {"E0 05", "F0 05"})
        EXPECT_EQ(ReadOutputs(FromHex(reply)), 0x05) << reply;
}

// What the table knows of each model code, and of one not read yet (-1).
TEST(ModelsTest, WhatEachModelHas) {
    const struct {
        int code;
        bool known;
        int inputs, outputs;
        const char* whyNoPulseMode;
    } rows[] = {
        {0, true, 3, 3, ""},  {1, true, 5, 0, "KV-11 has no pulse mode"}, {5, true, 5, 0, ""}, {6, true, 3, 3, ""},
        {7, false, 5, 3, "model code 7 is refused"}, {-1, false, 5, 3, nullptr},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KnownModel(row.code), row.known) << row.code;
        EXPECT_EQ(InputsReported(row.code), row.inputs) << row.code;
        EXPECT_EQ(OutputsOf(row.code), row.outputs) << row.code;
        if (row.whyNoPulseMode)
            EXPECT_EQ(WhyNoPulseMode(row.code), row.whyNoPulseMode) << row.code;
    }
}
