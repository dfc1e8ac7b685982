// Connecting, disconnecting and losing the connection, over real loopback
// sockets.
#include "tests/console_fixture.h"

#include "platform/platform_runtime.h"
#include "resources/resource_ids.h"

#include <QLineEdit>
#include <QMessageBox>

#include <chrono>
#include <functional>
#include <thread>


namespace {

const Bytes kKv10 = {0x0E, 0x03};

// Waits without letting the user interface handle anything.
bool WaitHoldingTheUi(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

class ConnectionTest : public ConsoleTest {
protected:
    void ExpectDisconnectedState() {
        EXPECT_EQ(consoleState.unitSocket, 0u);
        EXPECT_EQ(Text(IDC_CONNECT), "Connect");
        for (int enabled : {IDC_ADDRESS, IDC_PORT, IDC_CONNECT})
            EXPECT_TRUE(Enabled(enabled)) << enabled;
        EXPECT_FALSE(Enabled(IDC_PULSE_MODE_SWITCH));
        EXPECT_EQ(Text(IDC_UNIT_ID), "");
        EXPECT_EQ(Text(IDC_MODEL_NAME), "");
        EXPECT_FALSE(PanelVisible(consoleState.ioPanel));
        EXPECT_FALSE(PanelVisible(consoleState.inputPanel));
    }
};

TEST_F(ConnectionTest, FailedConnectsShowTheAddressAndPortAsTyped) {
    ScriptedUnit closed;
    std::string port = std::to_string(closed.Port());
    closed.StopListening();
    struct Case {
        const char* address;
        std::string port;
        std::string message;
    } cases[] = {
        {"127.0.0.1", port, "IP:127.0.0.1   Port:" + port},
        {"", "10003", "IP:   Port:10003"},
        {"not an address at all", "10003", "IP:not an address    Port:10003"}, // the field keeps 15 characters
        {"127.0.0.1", "", "IP:127.0.0.1   Port:0"},
        {"127.0.0.1", "0", "IP:127.0.0.1   Port:0"},
        {"127.0.0.1", "99999", "IP:127.0.0.1   Port:99999"},
        {"localhost", port, "IP:localhost   Port:" + port}, // no names are looked up
        {"999.1.1.1", port, "IP:999.1.1.1   Port:" + port},
    };
    for (const Case& c : cases) {
        messageBoxes.clear();
        qobject_cast<QLineEdit*>(Control(IDC_ADDRESS))->clear();
        qobject_cast<QLineEdit*>(Control(IDC_ADDRESS))->insert(QString::fromUtf8(c.address));
        SetText(IDC_PORT, c.port.c_str());
        Click(IDC_CONNECT);
        ASSERT_EQ(messageBoxes.size(), 1u) << c.address;
        EXPECT_EQ(messageBoxes[0].caption, "Connection failed.");
        EXPECT_EQ(messageBoxes[0].text, c.message);
        EXPECT_EQ(messageBoxes[0].icon, QMessageBox::Critical);
        ExpectDisconnectedState();
        EXPECT_EQ(platform::OpenSocketCount(), 0);
    }
}

// What the operator typed is shown as typed, blanks and all, never read as
// markup; the box's button carries no icon, as on Windows.
TEST_F(ConnectionTest, MessageBoxesShowTheirTextAsWritten) {
    for (const char* address : {"<b>1.2.3.4</b>", "1&lt;2", "<i>x</i>  y"}) {
        messageBoxes.clear();
        SetText(IDC_ADDRESS, address);
        SetText(IDC_PORT, "10003");
        Click(IDC_CONNECT);
        ASSERT_EQ(messageBoxes.size(), 1u);
        EXPECT_EQ(messageBoxes[0].text, "IP:" + std::string(address) + "   Port:10003");
        EXPECT_TRUE(messageBoxes[0].textAsWritten) << address;
        EXPECT_FALSE(messageBoxes[0].buttonHasIcon) << address;
    }
}

// A port above 65535 is never cut to 16 bits, and 0.0.0.0 is refused as
// Winsock refuses it, where Linux would connect to this host.
TEST_F(ConnectionTest, AddressesAndPortsThatWinsockRefusesNeverReachTheUnit) {
    ScriptedUnit listener(ScriptedUnit::PortRange::BelowWrap);
    std::string port = std::to_string(listener.Port());
    std::string wrapped = std::to_string(listener.Port() + 65536);
    const struct {
        const char* address;
        std::string port;
    } cases[] = {{"127.0.0.1", wrapped}, {"0.0.0.0", port}, {"0", port}};
    for (const auto& c : cases) {
        messageBoxes.clear();
        SetText(IDC_ADDRESS, c.address);
        SetText(IDC_PORT, c.port.c_str());
        Click(IDC_CONNECT);
        ASSERT_EQ(messageBoxes.size(), 1u) << c.address;
        EXPECT_EQ(messageBoxes[0].caption, "Connection failed.");
        EXPECT_EQ(messageBoxes[0].text, "IP:" + std::string(c.address) + "   Port:" + c.port);
        EXPECT_FALSE(listener.HasPendingConnection()) << c.address;
        ExpectDisconnectedState();
    }
}

TEST_F(ConnectionTest, AFifteenCharacterAddressIsUsedWhole) {
    ScriptedUnit unit;
    SetText(IDC_ADDRESS, "127.000.000.001");
    SetText(IDC_PORT, std::to_string(unit.Port()).c_str());
    Click(IDC_CONNECT);
    ASSERT_TRUE(unit.Accept());
    EXPECT_EQ(HexBytes(Sent(unit)), "55 55");
}

TEST_F(ConnectionTest, WhileAwaitingIdentificationConnectStaysDisabled) {
    ScriptedUnit unit;
    ConnectTo(unit);
    EXPECT_EQ(HexBytes(Sent(unit)), "55 55");
    EXPECT_EQ(Text(IDC_CONNECT), "Disconnect");
    EXPECT_FALSE(Enabled(IDC_CONNECT));
    EXPECT_NE(consoleState.receiverThread, 0u);
    EXPECT_TRUE(messageBoxes.empty());
}

TEST_F(ConnectionTest, TheOperatorDisconnects) {
    ScriptedUnit unit;
    ConnectAndIdentify(unit, kKv10);
    ASSERT_TRUE(Enabled(IDC_CONNECT));
    Click(IDC_CONNECT);
    ExpectDisconnectedState();
    EXPECT_EQ(HexBytes(unit.ReceiveUntilClosed()), "E0 00 E4");
    EXPECT_TRUE(WaitFor([] { return platform::RunningThreadCount() == 0; }));
    EXPECT_EQ(consoleState.receiverThread, 0u);
    EXPECT_TRUE(messageBoxes.empty());
}

TEST_F(ConnectionTest, TheUnitClosingOrResettingTheConnectionIsReported) {
    for (bool reset : {false, true}) {
        ScriptedUnit unit;
        messageBoxes.clear();
        ConnectAndIdentify(unit, kKv10);
        ASSERT_EQ(Text(IDC_MODEL_NAME), "KV-10");
        reset ? unit.Reset() : unit.Close();
        ASSERT_TRUE(WaitFor([&] { return !messageBoxes.empty(); })) << reset;
        EXPECT_EQ(messageBoxes[0].caption, "Connection lost.");
        EXPECT_EQ(messageBoxes[0].text, "IP:127.0.0.1   Port:" + std::to_string(unit.Port()));
        ASSERT_TRUE(WaitFor([] { return platform::RunningThreadCount() == 0; }));
        ExpectDisconnectedState();
        EXPECT_EQ(platform::OpenSocketCount(), 0);
    }
}

TEST_F(ConnectionTest, ANewConnectionIsNeverReadByTheReceiverOfTheOldOne) {
    ScriptedUnit first;
    ConnectAndIdentify(first, kKv10);
    // The old receiver waits for the second byte of an identification reply,
    // inside its handler, when the operator disconnects and connects again
    // without the user interface pausing in between.
    first.Send({0x0D});
    Settle(first);
    ASSERT_EQ(Text(IDC_UNIT_ID), "2");
    ScriptedUnit second;
    Click(IDC_CONNECT);
    SetText(IDC_PORT, std::to_string(second.Port()).c_str());
    Click(IDC_CONNECT);
    ASSERT_TRUE(second.Accept());
    std::uintptr_t newReceiver = consoleState.receiverThread;
    ASSERT_TRUE(WaitFor([] { return platform::RunningThreadCount() == 1; }));
    EXPECT_EQ(consoleState.receiverThread, newReceiver);
    EXPECT_EQ(HexBytes(Sent(second)), "55 55");
    second.Send({0xDF, 0x0F});
    Settle(second);
    EXPECT_EQ(Text(IDC_MODEL_NAME), "KV-15");
    EXPECT_EQ(HexBytes(Sent(second)), "E4");
    EXPECT_TRUE(messageBoxes.empty());
}

// The old receiver is held up inside a reply, waiting for the user interface,
// while the operator disconnects and connects to a second unit. When the user
// interface gets to it, nothing of the old connection reaches the console or
// the second unit. Windows hands a closed socket's handle out again at once,
// so every case also runs with our layer doing the same.
TEST_F(ConnectionTest, AReceiverHeldUpByTheWindowNeverActsOnTheNextConnection) {
    const struct {
        const char* name;
        std::function<void(ScriptedUnit&)> holdUp;
    } cases[] = {
        {"inside an identification reply",
         [this](ScriptedUnit& first) {
             Click(IDC_PANEL_RECEIVE, consoleState.ioPanel);
             EXPECT_EQ(HexBytes(Sent(first)), "55 55");
             first.Send({0x0E, 0x03});
         }},
        {"inside a count reply", [](ScriptedUnit& first) { first.Send({0xF5, 0x00, 0x00, 0x00, 0x07}); }},
        {"after the unit has gone", [](ScriptedUnit& first) { first.Close(); }},
    };
    for (bool reuse : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (reuse ? ", handles reused" : ""));
            platform::ReuseSocketHandles(reuse);
            messageBoxes.clear();
            ScriptedUnit first;
            ConnectAndIdentify(first, kKv10);
            ASSERT_EQ(HexBytes(Sent(first)), "E0 00 E4");
            const SOCKET parked = consoleState.unitSocket;
            c.holdUp(first);
            ASSERT_TRUE(WaitHoldingTheUi([] { return platform::HandOversWaiting() > 0; }));

            ScriptedUnit second;
            Click(IDC_CONNECT);
            SetText(IDC_PORT, std::to_string(second.Port()).c_str());
            Click(IDC_CONNECT);
            ASSERT_TRUE(second.Accept());
            // Never the handle the held-up receiver may still read, even
            // where the system hands a closed handle out again at once.
            EXPECT_NE(consoleState.unitSocket, parked);
            EXPECT_EQ(HexBytes(Sent(second)), "55 55");
            ASSERT_TRUE(WaitFor([] { return platform::RunningThreadCount() == 1; })) << "the old receiver lives on";
            EXPECT_EQ(HexBytes(Sent(second)), "");
            EXPECT_EQ(platform::OpenSocketCount(), 1);
            EXPECT_EQ(Text(IDC_CONNECT), "Disconnect");
            EXPECT_FALSE(Enabled(IDC_CONNECT));
            EXPECT_EQ(Text(IDC_MODEL_NAME), "");
            EXPECT_EQ(Text(IDC_COUNT), "");
            EXPECT_FALSE(PanelVisible(consoleState.ioPanel));
            EXPECT_TRUE(messageBoxes.empty());

            second.Send({0xDF, 0x0F});
            Settle(second);
            EXPECT_EQ(Text(IDC_MODEL_NAME), "KV-15");
            EXPECT_EQ(HexBytes(Sent(second)), "E4");
            Click(IDC_CONNECT);
            ASSERT_TRUE(WaitFor([] { return platform::RunningThreadCount() == 0; }));
            platform::ReuseSocketHandles(false);
            if (HasFatalFailure())
                return;
        }
    }
}
