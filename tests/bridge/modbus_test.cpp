// korrin-bridge's Modbus server in-process: its [modbus] settings and every
// fault in them, the framing and the PDUs read as the protocol says, and the
// manual's map against the code's.
#include "bridge/configuration.h"
#include "bridge/modbus_frames.h"
#include "bridge/modbus_map.h"
#include "bridge/modbus_server.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kUnit = "[[unit]]\naddress = \"127.0.0.1\"\nmodbus_block = 1\n";

TEST(ModbusTest, ItsSettingsAreTakenAsWritten) {
    const struct {
        const char* text;
        const char* listen;
        std::vector<std::string> allow;
        int unitId;
    } rows[] = {
        {"[modbus]\n", "127.0.0.1:1502", {}, 1},
        {"[modbus]\nlisten = \"127.0.0.5\"\nunit_id = 17\n", "127.0.0.5:1502", {}, 17},
        {"[modbus]\nlisten = \"0.0.0.0:502\"\nallow = [\"127.0.0.0/8\", \"127.1.2.3\"]\n", "0.0.0.0:502",
         {"127.0.0.0/8", "127.1.2.3/32"}, 1},
    };
    for (const auto& row : rows) {
        std::vector<std::string> errors;
        TemporaryFolder folder;
        std::optional<BridgeSettings> settings =
            ReadConfiguration(folder.Write("bridge.toml", std::string(row.text) + kUnit), errors);
        ASSERT_TRUE(settings && settings->modbus) << row.text << (errors.empty() ? "" : errors.front());
        EXPECT_EQ(settings->modbus->listen.Text(), row.listen);
        std::vector<std::string> allow;
        for (const auto& network : settings->modbus->allow)
            allow.push_back(network.to_string());
        EXPECT_EQ(allow, row.allow) << row.text;
        EXPECT_EQ(settings->modbus->unitId, row.unitId);
        EXPECT_EQ(settings->units.front().modbusBlock, 1);
    }
}

TEST(ModbusTest, EveryFaultInItsSettingsIsNamedWithItsLine) {
    const struct {
        const char* text;
        std::vector<std::string> errors; // after "FILE:"
    } rows[] = {
        {"[modbus]\nlisten = \"0.0.0.0\"\n[[unit]]\naddress = \"127.0.0.1\"\nmodbus_block = 1\n",
         {"2: listen 0.0.0.0:1502 answers other hosts; name the clients' networks with allow"}},
        {"[modbus]\nlisten = \"localhost:502\"\n", {"2: listen \"localhost:502\": localhost:502: not a dotted IPv4 address"}},
        {"[modbus]\nallow = \"127.0.0.0/8\"\n", {"2: allow is a list of networks"}},
        {"[modbus]\nallow = [\"127.0.0.1/8\"]\n",
         {"2: allow: 127.0.0.1/8 has bits outside the network's prefix; did you mean 127.0.0.0/8?"}},
        {"[modbus]\nallow = [\"127.0.0.0/33\", 5]\n", {"2: allow: not an IPv4 network", "2: allow: not an IPv4 network"}},
        {"[modbus]\nunit_id = 0\n", {"2: unit_id must be from 1 to 247"}},
        {"[modbus]\nunit_id = 1.5\n", {"2: unit_id must be a whole number"}},
        {"[modbus]\nport = 502\n", {"2: unknown key \"port\" in [modbus]"}},
        {"modbus = 1\n", {"1: modbus is a table: [modbus]"}},
        {"[[unit]]\naddress = \"127.0.0.1\"\nmodbus_block = 1\n", {"3: modbus_block needs [modbus]"}},
        {"[modbus]\n[[unit]]\naddress = \"127.0.0.1\"\n",
         {"2: [[unit]] names no modbus_block; with [modbus] every unit has a block of its own"}},
        {"[modbus]\n[[unit]]\naddress = \"127.0.0.1\"\nmodbus_block = 1024\n", {"4: modbus_block must be from 1 to 1023"}},
        {"[modbus]\n[[unit]]\naddress = \"127.0.0.1\"\nmodbus_block = 0\n", {"4: modbus_block must be from 1 to 1023"}},
        {"[modbus]\n[[unit]]\naddress = \"127.0.0.1\"\nmodbus_block = 2.5\n", {"4: modbus_block must be a whole number"}},
        {"[modbus]\n[[unit]]\naddress = \"127.0.0.1\"\nmodbus_block = 2\n[[unit]]\naddress = \"127.0.0.2\"\n"
         "modbus_block = 2\n",
         {"7: modbus_block 2 is taken, on line 4"}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> errors;
        TemporaryFolder folder;
        const std::string file = folder.Write("bridge.toml", row.text);
        EXPECT_FALSE(ReadConfiguration(file, errors)) << row.text;
        ASSERT_EQ(errors.size(), row.errors.size()) << row.text << (errors.empty() ? "" : errors.front());
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].rfind(file + ":" + row.errors[i], 0), 0u) << errors[i];
    }
}

TEST(ModbusTest, TheHeaderFramesARequestOrEndsTheConnection) {
    const struct {
        Bytes bytes;
        std::optional<int> length; // nothing: not Modbus TCP, the connection closed
    } rows[] = {
        {{0x12, 0x34, 0, 0, 0, 6, 1}, 6},
        {{0, 0, 0, 0, 0, 2, 0xFF}, 2},
        {{0, 0, 0, 0, 0, 254, 1}, 254},
        {{0, 0, 0, 1, 0, 6, 1}, std::nullopt},   // another protocol
        {{0, 0, 0x80, 0, 0, 6, 1}, std::nullopt},
        {{0, 0, 0, 0, 0, 1, 1}, std::nullopt},   // no room for a function code
        {{0, 0, 0, 0, 0, 0, 1}, std::nullopt},
        {{0, 0, 0, 0, 0, 255, 1}, std::nullopt}, // a PDU longer than 253 bytes
        {{0, 0, 0, 0, 0xFF, 0xFF, 1}, std::nullopt},
    };
    for (const auto& row : rows) {
        const std::optional<modbus::Header> header =
            modbus::ReadHeader(std::span<const std::uint8_t, modbus::kHeaderSize>(row.bytes.data(), modbus::kHeaderSize));
        EXPECT_EQ(header ? std::optional<int>(header->length) : std::nullopt, row.length)
            << testing::PrintToString(row.bytes);
    }
    const auto header = modbus::ReadHeader(std::span<const std::uint8_t, 7>(Bytes{0x12, 0x34, 0, 0, 0, 6, 9}.data(), 7));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->transaction, 0x1234);
    EXPECT_EQ(header->unit, 9);
}

TEST(ModbusTest, EachPduIsReadAsTheProtocolSays) {
    using namespace modbus;
    const struct {
        const char* name;
        Bytes pdu;
        std::optional<Request> request; // nothing: answered with the exception
        Exception exception;
    } rows[] = {
        {"input registers", {4, 0, 64, 0, 26}, Request{kReadInputRegisters, 64, 26, {}}, {}},
        {"holding registers", {3, 0xFF, 0xC0, 0, 125}, Request{kReadHoldingRegisters, 0xFFC0, 125, {}}, {}},
        {"126 registers", {4, 0, 0, 0, 126}, std::nullopt, kIllegalDataValue},
        {"no register", {3, 0, 0, 0, 0}, std::nullopt, kIllegalDataValue},
        {"a short read", {4, 0, 0, 0}, std::nullopt, kIllegalDataValue},
        {"a long read", {4, 0, 0, 0, 1, 0}, std::nullopt, kIllegalDataValue},
        {"2000 inputs", {2, 0, 0, 0x07, 0xD0}, Request{kReadDiscreteInputs, 0, 2000, {}}, {}},
        {"2001 coils", {1, 0, 0, 0x07, 0xD1}, std::nullopt, kIllegalDataValue},
        {"a coil on", {5, 0, 64, 0xFF, 0}, Request{kWriteSingleCoil, 64, 1, {true}}, {}},
        {"a coil off", {5, 0, 65, 0, 0}, Request{kWriteSingleCoil, 65, 1, {false}}, {}},
        {"a coil half on", {5, 0, 64, 0x00, 0xFF}, std::nullopt, kIllegalDataValue},
        {"three coils", {15, 0, 64, 0, 3, 1, 0b101}, Request{kWriteMultipleCoils, 64, 3, {true, false, true}}, {}},
        {"coils miscounted", {15, 0, 64, 0, 9, 1, 0xFF}, std::nullopt, kIllegalDataValue},
        {"coils cut short", {15, 0, 64, 0, 9, 2, 0xFF}, std::nullopt, kIllegalDataValue},
        {"no coil", {15, 0, 64, 0, 0, 0}, std::nullopt, kIllegalDataValue},
        {"a register written", {6, 0, 0, 0, 1}, std::nullopt, kIllegalFunction},
        {"registers written", {16, 0, 0, 0, 1, 2, 0, 1}, std::nullopt, kIllegalFunction},
        {"an unknown function", {0x2B, 0x0E, 1, 0}, std::nullopt, kIllegalFunction},
        {"an exception's code", {0x84, 0, 0, 0, 1}, std::nullopt, kIllegalFunction},
    };
    for (const auto& row : rows) {
        const Parsed parsed = ParsePdu(row.pdu);
        ASSERT_EQ(parsed.request.has_value(), row.request.has_value()) << row.name;
        if (!row.request) {
            EXPECT_EQ(parsed.exception, row.exception) << row.name;
            continue;
        }
        EXPECT_EQ(parsed.request->function, row.request->function) << row.name;
        EXPECT_EQ(parsed.request->address, row.request->address) << row.name;
        EXPECT_EQ(parsed.request->quantity, row.request->quantity) << row.name;
        EXPECT_EQ(parsed.request->coils, row.request->coils) << row.name;
    }
}

TEST(ModbusTest, AnAnswerRepeatsItsRequestsTransactionAndUnit) {
    const modbus::Header asked{0xBEEF, 6, 0x11};
    const Bytes pdu = modbus::ExceptionPdu(4, modbus::kIllegalDataAddress);
    EXPECT_EQ(modbus::Frame(asked, pdu), (Bytes{0xBE, 0xEF, 0, 0, 0, 3, 0x11, 0x84, 2}));
}

// The manual's tables are the code's: a field moved in one and not the
// other would have a PLC read the wrong registers.
TEST(ModbusTest, TheManualShowsTheMapAsTheCodeHasIt) {
    std::ifstream manual(KORRIN_BRIDGE_MANUAL_PATH);
    std::stringstream text;
    text << manual.rdbuf();
    EXPECT_NE(text.str().find(modbus::MapTables()), std::string::npos)
        << "docs/bridge.md should hold, as written here:\n" << modbus::MapTables();
}

// Fields never overlap and stay within their block.
TEST(ModbusTest, TheMapsFieldsHaveEachTheirOwnRegisters) {
    for (const auto* fields : {&modbus::kHeaderFields, &modbus::kUnitFields}) {
        int next = 0;
        for (const modbus::RegisterField& field : *fields) {
            EXPECT_GE(field.offset, next) << field.name;
            next = field.offset + field.words;
        }
        EXPECT_LE(next, modbus::kBlockSize);
    }
}

// Another unit in a block has another generation; the same unit keeps it.
TEST(ModbusTest, AGenerationTellsTheBlocksUnit) {
    std::string why;
    UnitSettings hall;
    hall.address = *ParseUnitAddress("127.0.0.1:10003", why);
    UnitSettings moved = hall;
    moved.address = *ParseUnitAddress("127.0.0.1:10004", why);
    UnitSettings rescaled = hall;
    rescaled.pulsesPerUnit = 1000;
    EXPECT_EQ(modbus::Generation(hall), modbus::Generation(UnitSettings(hall)));
    EXPECT_NE(modbus::Generation(hall), modbus::Generation(moved));
    EXPECT_NE(modbus::Generation(hall), modbus::Generation(rescaled));
    EXPECT_NE(modbus::Generation(hall), 0u);
}

} // namespace

// A write of coils is done only if the outputs the unit ended with are as it
// asked: another write of the same output may have been carried out instead.
TEST(ModbusTest, AWriteIsDoneOnlyIfTheUnitsOutputsAreAsItAsked) {
    const struct {
        std::map<int, bool> asked;
        std::optional<std::uint8_t> outputs;
        bool done;
    } rows[] = {
        {{{0, true}}, 0b001, true},
        {{{0, true}}, 0b000, false}, // a later write turned DO1 off in its place
        {{{0, false}}, 0b110, true},
        {{{0, true}, {2, true}}, 0b101, true},
        {{{0, true}, {2, true}}, 0b001, false},
        {{{1, true}}, std::nullopt, false}, // the switch failed
    };
    for (const auto& row : rows)
        EXPECT_EQ(modbus::SwitchedAsAsked(row.asked, row.outputs), row.done);
}
