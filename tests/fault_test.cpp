// Faults of the unit and the network, and bad operator input: no crash, no
// hang, no spinning thread, no growth, a clear message where the operator
// must know.
#include "tests/console_fixture.h"

#include "console/console.h"
#include "platform/platform_runtime.h"
#include "resources/resource_ids.h"
#include "tests/support/simulator_process.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

const Bytes kKv10 = {0x0E, 0x00};

// Under the sanitizers resident memory mostly measures their own bookkeeping
// (freed memory held in quarantine, shadow memory); there the leak checker
// watches our memory instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryMeasuresUs = false;
#else
constexpr bool kResidentMemoryMeasuresUs = true;
#endif

int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

} // namespace

class FaultTest : public ConsoleTest {
protected:
    void ExpectLostAndDisconnected(std::uint16_t port) {
        ASSERT_TRUE(WaitFor([&] { return !messageBoxes.empty(); }));
        EXPECT_EQ(messageBoxes[0].caption, "Connection lost.");
        EXPECT_EQ(messageBoxes[0].text, "IP:127.0.0.1   Port:" + std::to_string(port));
        ASSERT_TRUE(WaitFor([] { return platform::RunningThreadCount() == 0; }));
        EXPECT_EQ(consoleState.unitSocket, 0u);
        EXPECT_EQ(Text(IDC_CONNECT), "Connect");
        EXPECT_TRUE(Enabled(IDC_CONNECT));
        EXPECT_EQ(platform::OpenSocketCount(), 0);
    }
};

TEST_F(FaultTest, TheUnitClosesBeforeIdentificationOrInTheMiddleOfAnyReply) {
    const Bytes cut[] = {
        {},                        // before identification
        {0x0E},                    // identification without its second byte
        {0x0E, 0x00, 0xE0},        // output state
        {0x0E, 0x00, 0xE4},        // pulse mode
        {0x0E, 0x00, 0xE6, 0x01},  // setting
        {0x0E, 0x00, 0xF7},        // continuous measurement
        {0x0E, 0x00, 0xF5, 0x00, 0x01, 0x02}, // count
    };
    for (const Bytes& before : cut) {
        SCOPED_TRACE(HexBytes(before));
        messageBoxes.clear();
        ScriptedUnit unit;
        ConnectTo(unit);
        unit.Send(before);
        Settle(unit);
        unit.Close();
        ExpectLostAndDisconnected(unit.Port());
    }
}

TEST_F(FaultTest, AUnitThatStopsAnsweringCanBeLeftAtOnce) {
    ScriptedUnit unit;
    ConnectAndIdentify(unit, kKv10);
    Click(IDC_PULSE_MODE_SWITCH); // a request that is never answered
    Settle(unit);
    Click(IDC_CONNECT);
    EXPECT_EQ(Text(IDC_CONNECT), "Connect");
    EXPECT_TRUE(WaitFor([] { return platform::RunningThreadCount() == 0; }));
    EXPECT_TRUE(messageBoxes.empty());
}

// Several seconds of random replies as fast as the unit can send them. The
// stream never names a model that is refused, so the connection lasts.
TEST_F(FaultTest, AFloodOfRandomRepliesLeavesTheConsoleResponsive) {
    ScriptedUnit unit;
    ConnectAndIdentify(unit, kKv10);
    unit.Send({0xE4, 0x00}); // pulse mode ON: every control of the set-up group in play
    Settle(unit);
    long residentBefore = ResidentKilobytes();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::mt19937 random(20261216);
        const Bytes codes = {0xE0, 0xF0, 0xE4, 0xF4, 0xE6, 0xF6, 0xE7, 0xF7, 0xF5, 0x0E, 0x8D, 0x6C, 0xDA};
        try {
            while (!stop) {
                Bytes chunk;
                for (int i = 0; i < 64; ++i) {
                    std::uint8_t code = codes[random() % codes.size()];
                    chunk.push_back(code);
                    int payload = code == 0xF5 ? 4 : code == 0xE6 || code == 0xF6 ? 2 : 1;
                    for (int j = 0; j < payload; ++j)
                        chunk.push_back(static_cast<std::uint8_t>(random()));
                }
                unit.Send(chunk);
            }
        } catch (const std::exception&) {
            // the console closed the connection
        }
    });
    // The operator's timer keeps firing and the window keeps answering while
    // the replies pour in.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    EXPECT_TRUE(WaitFor([&] { return ticks >= 300; }, 60000));
    EXPECT_EQ(Text(IDC_CONNECT), "Disconnect");
    Click(IDC_CONNECT);
    EXPECT_EQ(Text(IDC_CONNECT), "Connect");
    stop = true;
    flood.join();
    EXPECT_TRUE(WaitFor([] { return platform::RunningThreadCount() == 0; }));
    if (kResidentMemoryMeasuresUs) {
        EXPECT_LT(ResidentKilobytes() - residentBefore, 50 * 1024);
    }
    EXPECT_TRUE(messageBoxes.empty());
}

// A listener whose backlog is full lets the connection's SYN go unanswered.
TEST_F(FaultTest, AConnectThatGetsNoAnswerGivesUpWithTheFailureMessage) {
    ScriptedUnit silent;
    silent.FillBacklog();
    SetText(IDC_ADDRESS, "127.0.0.1");
    SetText(IDC_PORT, std::to_string(silent.Port()).c_str());
    Click(IDC_CONNECT);
    ASSERT_EQ(messageBoxes.size(), 1u);
    EXPECT_EQ(messageBoxes[0].caption, "Connection failed.");
    EXPECT_EQ(Text(IDC_CONNECT), "Connect");
}

TEST_F(FaultTest, FiveHundredConnectionsLeaveNothingBehind) {
    SimulatorProcess simulator({"--model", "6"});
    ASSERT_FALSE(simulator.Port().empty());
    SetText(IDC_ADDRESS, "127.0.0.1");
    SetText(IDC_PORT, simulator.Port().c_str());
    auto cycle = [&] {
        Click(IDC_CONNECT);
        ASSERT_TRUE(WaitFor([&] { return Text(IDC_MODEL_NAME) == "KV-16" && Enabled(IDC_CONNECT); }));
        Click(IDC_CONNECT);
        ASSERT_TRUE(WaitFor([] { return platform::RunningThreadCount() == 0; }));
    };
    for (int i = 0; i < 20; ++i)
        cycle(); // warm up
    int descriptors = OpenDescriptors();
    long resident = ResidentKilobytes();
    for (int i = 0; i < 500 && !HasFatalFailure(); ++i)
        cycle();
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(platform::OpenSocketCount(), 0);
    EXPECT_EQ(platform::RunningThreadCount(), 0);
    if (kResidentMemoryMeasuresUs) {
        EXPECT_LT(ResidentKilobytes() - resident, 20 * 1024);
    }
    EXPECT_TRUE(messageBoxes.empty());
}

TEST_F(FaultTest, ClosingTheWindowWhileTheReceiverWaitsOnIt) {
    ScriptedUnit unit;
    ConnectAndIdentify(unit, kKv10);
    // The replies arrive while the user interface is busy closing the
    // window; their handlers' window operations find it gone.
    unit.Send({0xF5, 0x00, 0x00, 0x00, 0x01, 0x0E, 0x03, 0xE0, 0x07});
    MainWindowProc(Main(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitFor([] { return platform::RunningThreadCount() == 0; }));
    EXPECT_EQ(consoleState.unitSocket, 0u);
}

TEST_F(FaultTest, ClosingTheWindowWhileTheReceiversMessageIsOpen) {
    ScriptedUnit unit;
    ConnectTo(unit);
    // Instead of answering the message, the operator closes the window.
    bool closedUnderTheMessage = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) && !closedUnderTheMessage) {
            closedUnderTheMessage = true;
            MainWindowProc(Main(), WM_CLOSE, 0, 0);
        }
    });
    closer.start(0);
    unit.Send({0x1A, 0x00});
    ASSERT_TRUE(WaitFor([&] { return closedUnderTheMessage; }));
    EXPECT_TRUE(WaitFor([] { return platform::RunningThreadCount() == 0; }));
    EXPECT_FALSE(platform::WidgetOf(Main()) != nullptr && platform::WidgetOf(Main())->isVisible());
}

TEST_F(FaultTest, TheSimulatorSurvivesGarbageAndAClientVanishingMidRequest) {
    SimulatorProcess simulator({});
    ASSERT_FALSE(simulator.Port().empty());
    EXPECT_EQ(simulator.Ask({0x00, 0x13, 0xFF, 0xF4, 0x09, 0x55}, 0).size(), 0u); // garbage, then half a request
    EXPECT_EQ(simulator.Ask({0xF6, 0x21}, 0).size(), 0u);                        // gone mid-request
    EXPECT_TRUE(simulator.Running());
    EXPECT_EQ(HexBytes(simulator.Ask({0x55, 0x55}, 2)).size(), 5u);
    EXPECT_EQ(HexBytes(simulator.Ask({0xE4}, 2)), "E4 01");
}
