// korrin-bridge's Modbus TCP server as a process against korrin-sim's truth,
// read by clients nobody here wrote (mbpoll, pymodbus, modbus-serial under
// Node): every unit's total as the unit counted it, never torn and never
// lower than before across restarts of its measurement and a killed bridge,
// each refusal as the protocol says, and an output switched from a PLC.
#include "tests/bridge/bridge_process.h"
#include "tests/support/program_run.h"
#include "tests/support/simulator_control.h"
#include "tests/support/simulator_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const std::string kClients = KORRIN_MODBUS_CLIENTS_PATH;
constexpr int kBlockSize = 64;
constexpr std::uint64_t kProbe64 = 0x0102030405060708;
constexpr const char* kRestarted = "the measurement was restarted before its count could pass 65535";

// A Modbus TCP connection of bytes as the test writes them, for what no
// client library sends: quantities past the limits, frames that are not
// Modbus at all, a client from another address.
class RawClient {
public:
    explicit RawClient(int port, const char* from = "127.0.0.1") : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source);
        sockaddr_in bridge{};
        bridge.sin_family = AF_INET;
        bridge.sin_port = htons(static_cast<std::uint16_t>(port));
        bridge.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&bridge), sizeof bridge) == 0;
    }
    ~RawClient() { ::close(socket_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // The answer's PDU, or nothing when the connection closed or no answer
    // came in time.
    std::optional<Bytes> Ask(const Bytes& pdu, std::uint8_t unit = 1) {
        Bytes frame{0x12, 0x34, 0, 0, 0, static_cast<std::uint8_t>(pdu.size() + 1), unit};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        return AskFramed(frame);
    }
    std::optional<Bytes> AskFramed(const Bytes& frame) {
        if (!Send(frame))
            return std::nullopt;
        return Answer();
    }
    bool Send(const Bytes& frame) {
        return connected_ && ::send(socket_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }
    std::optional<Bytes> Answer() {
        Bytes head(7);
        if (!Read(head))
            return std::nullopt;
        Bytes pdu((head[4] << 8 | head[5]) - 1);
        if (!Read(pdu))
            return std::nullopt;
        return pdu;
    }
    // Whether the bridge closes the connection, waited for.
    bool Closed() {
        std::uint8_t byte;
        pollfd readable{socket_, POLLIN, 0};
        return ::poll(&readable, 1, 20000) == 1 && ::recv(socket_, &byte, 1, 0) <= 0;
    }

private:
    bool Read(Bytes& into) {
        for (std::size_t got = 0; got < into.size();) {
            pollfd readable{socket_, POLLIN, 0};
            if (::poll(&readable, 1, 20000) != 1)
                return false;
            const ssize_t n = ::recv(socket_, into.data() + got, into.size() - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
    int socket_;
    bool connected_ = false;
};

Bytes Read(std::uint8_t function, int address, int quantity) {
    return {function, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
            static_cast<std::uint8_t>(quantity >> 8), static_cast<std::uint8_t>(quantity)};
}
Bytes WriteCoil(int address, bool on) {
    return {5, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
            static_cast<std::uint8_t>(on ? 0xFF : 0), 0};
}
Bytes Refusal(std::uint8_t function, std::uint8_t exception) { return {static_cast<std::uint8_t>(function | 0x80), exception}; }

nlohmann::json LastLineJson(const ProgramRun& run) {
    const std::size_t end = run.printed.find_last_not_of('\n');
    const std::size_t start = run.printed.rfind('\n', end);
    return nlohmann::json::parse(run.printed.substr(start == std::string::npos ? 0 : start + 1), nullptr, false);
}

std::uint64_t Number(const nlohmann::json& value) {
    return value.is_string() ? std::stoull(value.get<std::string>()) : value.get<std::uint64_t>();
}

class BridgeModbusTest : public ::testing::Test {
public:
    TemporaryFolder folder;
    // An energy meter with writable outputs in block 1, a water meter in
    // block 3.
    SimulatorProcess simulator{{"--control", "0", "--rate", "0", "--units", "2"}};
    SimulatorControl control{simulator};
    std::string ports[2] = {simulator.Port(), std::to_string(std::stoi(simulator.Port()) + 1)};

    std::string Config(const std::string& modbus, const std::string& units, const std::string& name = "bridge.toml") {
        return folder.Write(name, "ledger = \"" + folder.Path() + "/ledger.sqlite\"\nmetrics_listen = \"127.0.0.1:0\"\n"
                                  "[modbus]\n" + modbus + units);
    }
    std::string Units(double interval = 0.2) {
        const std::string every = "interval = " + std::to_string(interval) + "\n";
        return "[[unit]]\naddress = \"127.0.0.1:" + ports[0] + "\"\nname = \"Meter 1\"\nmodbus_block = 1\n" + every +
               "pulses_per_unit = 1000\nstart_reading = 1234.5\noutputs_writable = true\n"
               "[[unit]]\naddress = \"127.0.0.1:" + ports[1] + "\"\nname = \"Meter 2\"\nmodbus_block = 3\n" + every +
               "meter = \"water\"\nunit_of_measurement = \"L\"\n";
    }
    static int ModbusPort(BridgeProcess& bridge) {
        static const std::regex said("Modbus TCP on 127\\.0\\.0\\.1:([0-9]+)");
        std::smatch match;
        WaitFor([&] { return std::regex_search(bridge.Printed(), said); });
        const std::string printed = bridge.Printed();
        return std::regex_search(printed, match, said) ? std::stoi(match[1]) : 0;
    }
    void Rate(int unit, int pulsesPerSecond) {
        control.Post("/units/" + ports[unit] + "/rate?pulses_per_second=" + std::to_string(pulsesPerSecond));
    }
    // Pulses stop, and the totals on disk come to what the units counted.
    std::vector<UnitTruth> Settled(BridgeProcess& bridge) {
        Rate(0, 0);
        Rate(1, 0);
        std::vector<UnitTruth> units;
        EXPECT_TRUE(WaitFor([&] {
            units = control.Units();
            return bridge.Sum("korrin_pulses_total") == static_cast<double>(units[0].pulsesCounted + units[1].pulsesCounted);
        })) << bridge.Printed();
        return units;
    }
    std::string CliOutputs(const std::string& port) {
        ProgramRun run = RunProgram({KORRIN_CLI_PATH, "identify", "127.0.0.1:" + port});
        const std::size_t at = run.printed.find("outputs ");
        return at == std::string::npos ? run.printed : run.printed.substr(at + 8, 3);
    }
};

// Each client reads the header and both blocks as docs/bridge.md tells it
// to: the probes as the numbers they stand for, and each total as the
// simulator counted it and /metrics shows it.
TEST_F(BridgeModbusTest, EveryClientReadsTheTotalsTheUnitsCounted) {
    BridgeProcess bridge(Config("listen = \"127.0.0.1:0\"\n", Units()));
    const int port = ModbusPort(bridge);
    ASSERT_NE(port, 0) << bridge.Printed();
    Rate(0, 700);
    Rate(1, 300);
    ASSERT_TRUE(WaitFor([&] { return bridge.Sum("korrin_pulses_total") > 1000; }));
    const std::vector<UnitTruth> units = Settled(bridge);
    const std::uint64_t counted[] = {static_cast<std::uint64_t>(units[0].pulsesCounted),
                                     static_cast<std::uint64_t>(units[1].pulsesCounted)};
    // 1234.5 kWh and a thousandth for each pulse, in thousandths.
    const std::uint64_t readings[] = {1234500 + counted[0], counted[1]};

    const std::string portText = std::to_string(port);
    for (const std::vector<std::string>& client :
         {std::vector<std::string>{"/usr/bin/python3", kClients + "/read_blocks.py", portText, "1", "3"},
          std::vector<std::string>{"/usr/bin/node", kClients + "/read_blocks.js", portText, "1", "3"}}) {
        SCOPED_TRACE(client[1]);
        const ProgramRun run = RunProgram(client);
        ASSERT_EQ(run.status, 0) << run.printed;
        const nlohmann::json read = LastLineJson(run);
        ASSERT_TRUE(read.is_object()) << run.printed;
        EXPECT_EQ(read["version"], 1);
        EXPECT_EQ(read["units"], 2);
        EXPECT_EQ(read["block_size"], kBlockSize);
        EXPECT_EQ(read["highest_block"], 3);
        EXPECT_EQ(read["probe32"], 0x01020304);
        EXPECT_EQ(Number(read["probe64"]), kProbe64);
        const char* blocks[] = {"1", "3"};
        for (int unit = 0; unit < 2; ++unit) {
            const nlohmann::json& block = read["blocks"][blocks[unit]];
            EXPECT_EQ(Number(block["total"]), counted[unit]) << run.printed;
            EXPECT_EQ(Number(block["reading"]), readings[unit]) << run.printed;
            EXPECT_EQ(block["scale"], unit == 0 ? 3 : 0);
            EXPECT_EQ(block["up"], 1);
            EXPECT_NE(block["generation"], 0);
        }
    }

    // mbpoll numbers registers from 1 unless told -0, and reads 32 bits in
    // Modbus's order with -B; it has no 64-bit type, so the total is four
    // registers.
    ProgramRun probe = RunProgram({"/usr/bin/mbpoll", "-m", "tcp", "-p", portText, "-a", "1", "-0", "-1", "-t", "3:int",
                                   "-B", "-r", "4", "-c", "1", "127.0.0.1"});
    EXPECT_NE(probe.printed.find("[4]: \t16909060"), std::string::npos) << probe.printed;
    ProgramRun total = RunProgram({"/usr/bin/mbpoll", "-m", "tcp", "-p", portText, "-a", "1", "-0", "-1", "-t", "3",
                                   "-r", std::to_string(kBlockSize), "-c", "4", "127.0.0.1"});
    std::uint64_t words = 0;
    for (int r = 0; r < 4; ++r) {
        std::smatch match;
        const std::string label = "\\[" + std::to_string(kBlockSize + r) + "\\]: \t([0-9]+)";
        ASSERT_TRUE(std::regex_search(total.printed, match, std::regex(label))) << total.printed;
        words = words << 16 | std::stoull(match[1]);
    }
    EXPECT_EQ(words, counted[0]) << total.printed;
}

// Several connections read both totals and their readings as fast as the
// bridge answers while the units count fast enough that the bridge restarts
// their measurements every few seconds, and the bridge is killed and
// started again meanwhile: no read's reading disagrees with its total, and
// no total is below the one its connection read before.
TEST_F(BridgeModbusTest, ATotalIsNeverTornNorLowerThanTheOneBefore) {
    const std::string units = "[[unit]]\naddress = \"127.0.0.1:" + ports[0] +
                              "\"\nmodbus_block = 1\ninterval = 0.2\nstart_reading = 1000000000000\n"
                              "[[unit]]\naddress = \"127.0.0.1:" + ports[1] +
                              "\"\nmodbus_block = 2\ninterval = 0.2\nstart_reading = 1000000000000\n";
    std::optional<BridgeProcess> bridge;
    bridge.emplace(Config("listen = \"127.0.0.1:0\"\n", units));
    const int port = ModbusPort(*bridge);
    ASSERT_NE(port, 0) << bridge->Printed();
    // The restarted bridge listens where the clients connect again.
    const std::string again = Config("listen = \"127.0.0.1:" + std::to_string(port) + "\"\n", units, "again.toml");
    Rate(0, 20000);
    Rate(1, 20000);
    ASSERT_TRUE(WaitFor([&] { return bridge->Sum("korrin_pulses_total") > 0; }));

    ProgramRun hunt;
    std::thread hunter([&] {
        hunt = RunProgram({"/usr/bin/node", kClients + "/hunt.js", std::to_string(port), "8", "4", "1000000000000",
                           "1", "2"});
    });
    EXPECT_TRUE(bridge->Said(kRestarted)) << "a restart under the reads";
    const double before = bridge->Sum("korrin_pulses_total");
    bridge->Kill();
    bridge.emplace(again);
    EXPECT_TRUE(WaitFor([&] { return bridge->Sum("korrin_pulses_total") > before + 20000; }))
        << "the restarted bridge counts on";
    hunter.join();
    const std::string printed = bridge->Printed();
    const nlohmann::json counts = LastLineJson(hunt);
    ASSERT_TRUE(counts.is_object()) << hunt.printed;
    EXPECT_EQ(counts["torn"], 0) << hunt.printed;
    EXPECT_EQ(counts["lower"], 0) << hunt.printed;
    EXPECT_GT(counts["reads"].get<long>(), 10000) << hunt.printed;
    EXPECT_GE(counts["failures"].get<long>(), 1) << "the reads went on across the killed bridge";
    EXPECT_GT(std::stoll(counts["highest"]["1"].get<std::string>()), before / 2) << hunt.printed;
    std::printf("torn-read hunt: %s\n", hunt.printed.c_str());
}

// Every refusal as the protocol says it, on one connection that stays
// open; a frame that is not Modbus TCP closes it.
TEST_F(BridgeModbusTest, WhatTheMapDoesNotHoldIsRefusedAsTheProtocolSays) {
    // A third, writable unit that cannot be reached.
    const std::string unreachable =
        "[[unit]]\naddress = \"127.0.0.1:1\"\nname = \"Away\"\nmodbus_block = 2\noutputs_writable = true\n";
    BridgeProcess bridge(Config("listen = \"127.0.0.1:0\"\n", Units() + unreachable));
    const int port = ModbusPort(bridge);
    ASSERT_NE(port, 0) << bridge.Printed();
    ASSERT_TRUE(WaitFor([&] { return bridge.Sum("korrin_up") >= 2; }));
    const int end = 4 * kBlockSize; // the header and blocks 1 to 3
    const struct {
        const char* name;
        Bytes pdu;
        std::uint8_t unit;
        Bytes answer;
    } rows[] = {
        {"the header", Read(4, 0, 2), 1, {4, 4, 0, 1, 0, 3}},
        {"the header as holding registers", Read(3, 0, 2), 1, {3, 4, 0, 1, 0, 3}},
        {"the header through unit 0", Read(4, 1, 1), 0, {4, 2, 0, 3}},
        {"the header through unit 255", Read(4, 1, 1), 255, {4, 2, 0, 3}},
        {"another unit identifier", Read(4, 0, 1), 7, Refusal(4, 0x0A)},
        {"the map's last register", Read(4, end - 1, 1), 1, {4, 2, 0, 0}},
        {"beyond the map", Read(4, end - 1, 2), 1, Refusal(4, 2)},
        {"far beyond the map", Read(3, 0xFF00, 1), 1, Refusal(3, 2)},
        {"inputs beyond the map", Read(2, end, 1), 1, Refusal(2, 2)},
        {"coils beyond the map", Read(1, end - 8, 9), 1, Refusal(1, 2)},
        {"126 registers", Read(4, 0, 126), 1, Refusal(4, 3)},
        {"no register", Read(4, 0, 0), 1, Refusal(4, 3)},
        {"2001 bits", Read(2, 0, 2001), 1, Refusal(2, 3)},
        {"a register written", {6, 0, 64, 0, 1}, 1, Refusal(6, 1)},
        {"registers written", {16, 0, 64, 0, 1, 2, 0, 1}, 1, Refusal(16, 1)},
        {"an unknown function", {0x2B, 0x0E, 1, 0}, 1, Refusal(0x2B, 1)},
        {"a coil of a unit that is not writable", WriteCoil(3 * kBlockSize, true), 1, Refusal(5, 2)},
        {"a coil past the unit's outputs", WriteCoil(kBlockSize + 3, true), 1, Refusal(5, 2)},
        {"a coil of the header", WriteCoil(0, true), 1, Refusal(5, 2)},
        {"a coil beyond the map", WriteCoil(end, true), 1, Refusal(5, 2)},
        {"a coil half on", {5, 0, 64, 0x12, 0x34}, 1, Refusal(5, 3)},
        {"coils of two blocks, the run between them no coils",
         {15, 0, static_cast<std::uint8_t>(2 * kBlockSize - 2), 0, 4, 1, 0x0F}, 1, Refusal(15, 2)},
        {"a coil of a unit that cannot be reached", WriteCoil(2 * kBlockSize, true), 1, Refusal(5, 4)},
    };
    RawClient client(port);
    for (const auto& row : rows)
        EXPECT_EQ(client.Ask(row.pdu, row.unit), std::optional<Bytes>(row.answer)) << row.name;
    EXPECT_EQ(CliOutputs(ports[1]), "000") << "nothing switched";

    const struct {
        const char* name;
        Bytes frame;
    } malformed[] = {
        {"another protocol", {0, 1, 0, 1, 0, 6, 1, 4, 0, 0, 0, 1}},
        {"a length of 0", {0, 1, 0, 0, 0, 0, 1}},
        {"a length past 254", {0, 1, 0, 0, 1, 0, 1, 4}},
    };
    for (const auto& row : malformed) {
        RawClient closing(port);
        EXPECT_FALSE(closing.AskFramed(row.frame)) << row.name;
        EXPECT_TRUE(closing.Closed()) << row.name;
    }
    EXPECT_EQ(client.Ask(Read(4, 0, 1)), std::optional<Bytes>({4, 2, 0, 1})) << "the sound connection is served on";
}

// A coil write switches the output as the unit reports it back, and is
// answered once it has; the coils read back what was switched.
TEST_F(BridgeModbusTest, AWritableUnitsOutputIsSwitchedFromAPlc) {
    BridgeProcess bridge(Config("listen = \"127.0.0.1:0\"\n", Units()));
    const std::string port = std::to_string(ModbusPort(bridge));
    ASSERT_TRUE(WaitFor([&] { return bridge.Sum("korrin_up") == 2; }));
    ProgramRun on = RunProgram({"/usr/bin/mbpoll", "-m", "tcp", "-p", port, "-a", "1", "-0", "-1", "-t", "0", "-r",
                                std::to_string(kBlockSize + 1), "127.0.0.1", "1"});
    EXPECT_NE(on.printed.find("Written 1 references"), std::string::npos) << on.printed;
    EXPECT_EQ(CliOutputs(ports[0]), "010") << "switched before the write is answered";
    EXPECT_TRUE(bridge.Said("DO2 switched on from Modbus"));
    RawClient client(std::stoi(port));
    EXPECT_EQ(client.Ask(Read(1, kBlockSize, 3)), std::optional<Bytes>({1, 1, 0b010}));
    // DO1 and DO3 on, DO2 off, in one write.
    const Bytes several{15, 0, kBlockSize, 0, 3, 1, 0b101};
    EXPECT_EQ(client.Ask(several), std::optional<Bytes>({15, 0, kBlockSize, 0, 3}));
    EXPECT_EQ(CliOutputs(ports[0]), "101");
    EXPECT_EQ(client.Ask(Read(1, kBlockSize, 3)), std::optional<Bytes>({1, 1, 0b101}));
}

// Two PLCs write one coil at once, the second before the first is carried
// out: each is answered as done only if its own value was switched, and the
// unit ends as the last write asked.
TEST_F(BridgeModbusTest, OfTwoWritesOfOneCoilEachIsDoneOnlyIfItsValueWasSwitched) {
    BridgeProcess bridge(Config("listen = \"127.0.0.1:0\"\n", Units()));
    const int port = ModbusPort(bridge);
    ASSERT_TRUE(WaitFor([&] { return bridge.Sum("korrin_up") == 2; }));
    auto framed = [](const Bytes& pdu) {
        Bytes frame{0x12, 0x34, 0, 0, 0, static_cast<std::uint8_t>(pdu.size() + 1), 1};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        return frame;
    };
    for (int round = 0; round < 10; ++round) {
        RawClient first(port), second(port);
        ASSERT_TRUE(first.Send(framed(WriteCoil(kBlockSize, true))));
        ASSERT_TRUE(second.Send(framed(WriteCoil(kBlockSize, false))));
        const std::optional<Bytes> on = first.Answer(), off = second.Answer();
        ASSERT_TRUE(on && off) << round;
        // Done when a reading switched it before the second came, refused
        // when the second was carried out in its place.
        EXPECT_TRUE(*on == WriteCoil(kBlockSize, true) || *on == Refusal(5, 4)) << round;
        EXPECT_EQ(*off, WriteCoil(kBlockSize, false)) << round << ": the last write is carried out";
        EXPECT_EQ(CliOutputs(ports[0])[0], '0') << round;
    }
}

// Only clients in allow are answered; the others' connections close at
// once. Past the limit, a new client takes the place of the connection
// that has waited longest.
TEST_F(BridgeModbusTest, ClientsOutsideAllowAreRefusedAndPastTheLimitTheLongestWaitingMakesRoom) {
    BridgeProcess bridge(Config("listen = \"127.0.0.1:0\"\nallow = [\"127.0.0.2/32\"]\n", Units()));
    const int port = ModbusPort(bridge);
    ASSERT_NE(port, 0) << bridge.Printed();
    RawClient outside(port, "127.0.0.1");
    EXPECT_FALSE(outside.Ask(Read(4, 0, 1)));
    EXPECT_TRUE(outside.Closed());
    {
        const ProgramRun run = RunProgram({"/usr/bin/python3", "-c",
                                           "import sys\n"
                                           "from pymodbus.client import ModbusTcpClient\n"
                                           "c = ModbusTcpClient('127.0.0.1', port=" + std::to_string(port) +
                                               ", source_address=('127.0.0.2', 0))\n"
                                               "c.connect()\nr = c.read_input_registers(1, 1, slave=1)\n"
                                               "print('error' if r.isError() else f'units {r.registers[0]}')\n"});
        EXPECT_NE(run.printed.find("units 2"), std::string::npos) << "an allowed client is answered: " << run.printed;
    }
    std::vector<std::unique_ptr<RawClient>> clients;
    constexpr int kMostClients = 32;
    for (int i = 0; i < kMostClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
        ASSERT_TRUE(clients.back()->Ask(Read(4, 0, 1))) << "client " << i + 1;
    }
    // One more takes the place of the one that has waited longest for its
    // next request: a connection a PLC left behind when it reconnected.
    RawClient oneMore(port, "127.0.0.2");
    EXPECT_TRUE(oneMore.Ask(Read(4, 0, 1)));
    EXPECT_TRUE(clients.front()->Closed()) << "the longest waiting makes room";
    for (std::size_t i = 1; i < clients.size(); ++i)
        EXPECT_TRUE(clients[i]->Ask(Read(4, 0, 1))) << "client " << i + 1 << " is served on";
}

} // namespace
