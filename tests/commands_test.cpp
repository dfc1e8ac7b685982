// The operator's commands in the main window and the unit panels, and the
// bytes each one sends.
#include "tests/console_fixture.h"

#include "console/console.h"
#include "resources/resource_ids.h"

#include <QColor>

namespace {

// The two identification replies differ only in their first byte, and that byte decides which
// panel a test works on: Start with 0x0E is followed by output panel checks, with 0x5E by input
// panel checks.
const Bytes kKv10 = {0x0E, 0x00};
const Bytes kKv15 = {0x5E, 0x00};

} // namespace

class CommandTest : public ConsoleTest {
protected:
    void Start(const Bytes& identification = kKv10) {
        ConnectAndIdentify(unit, identification);
        unit.Send({0xE4, 0x00}); // pulse mode ON: the set-up group opens
        // Takes the bytes sent so far, so that the next Press returns only what its own click
        // caused.
        Sent(unit);
    }
    // Controls on a unit panel need that panel passed as the window; the default serves the main
    // window.
    std::string Press(int id, HWND window = nullptr) {
        Click(id, window);
        return HexBytes(Sent(unit));
    }
    ScriptedUnit unit;
};

TEST_F(CommandTest, SwitchesFollowTheUnitsLastReportedStateNotTheirTexts) {
    Start();
    EXPECT_EQ(Press(IDC_PULSE_MODE_SWITCH), "F4 02");
    SetDlgItemTextA(Main(), IDC_PULSE_MODE_SWITCH, "ON"); // the text does not decide
    EXPECT_EQ(Press(IDC_PULSE_MODE_SWITCH), "F4 02");
    // The unit's reply, not the click, moves the recorded state to off, so the next request
    // becomes F4 01.
    unit.Send({0xF4, 0x02});
    Sent(unit);
    // Pressed twice before the unit answers: the same request twice.
    Click(IDC_PULSE_MODE_SWITCH);
    // The Click before left its bytes untaken, so this Press returns both requests together.
    EXPECT_EQ(Press(IDC_PULSE_MODE_SWITCH), "F4 01 F4 01");

    unit.Send({0xE4, 0x00, 0xE6, 0x01, 0x00}); // ON, then START-STOP: 1015 is usable
    Sent(unit);
    EXPECT_EQ(Press(IDC_CONTINUOUS_SWITCH), "F7 01");
    unit.Send({0xF7, 0x01});
    Sent(unit);
    EXPECT_EQ(Press(IDC_CONTINUOUS_SWITCH), "F7 02");
}

TEST_F(CommandTest, ReceiveAndSendButtons) {
    Start();
    EXPECT_EQ(Press(IDC_SETUP_RECEIVE), "E6");
    EXPECT_EQ(Press(IDC_COUNT_RECEIVE), "F5 04");
    EXPECT_EQ(Press(IDC_SETUP_SEND), "F6 11 00");
    // Changing a selection sends nothing; only Send writes the set-up.
    Select(IDC_EDGE, 1);
    EXPECT_EQ(HexBytes(Sent(unit)), "");
    // Selecting edge 1 sets bit 0x08 in the first set-up byte: 0x11 becomes 0x19.
    EXPECT_EQ(Press(IDC_SETUP_SEND), "F6 19 00");
}

TEST_F(CommandTest, CommandsOfOtherControlsAndEnterAndEscapeDoNothing) {
    Start();
    // A dialog reports Enter as IDOK and Escape as IDCANCEL, so neither key may close the
    // connection.
    for (int id : {IDOK, IDCANCEL, IDC_ADDRESS, IDC_PORT, IDC_UNIT_ID, IDC_MODEL_NAME, IDC_PULSE_MODE,
                   IDC_PULSE_INPUT, IDC_EDGE, IDC_MEASUREMENT_TIME, IDC_CHATTERING, IDC_CONTINUOUS_STATUS, IDC_COUNT})
        EXPECT_EQ(MainWindowProc(Main(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0), TRUE) << id;
    EXPECT_EQ(HexBytes(Sent(unit)), "");
    EXPECT_NE(consoleState.unitSocket, 0u);
}

TEST_F(CommandTest, AfterAReconnectionTheFlagsHoldTheLastUnitsStates) {
    Start();
    unit.Send({0xE7, 0x01});
    Sent(unit);
    Click(IDC_CONNECT);
    ASSERT_EQ(consoleState.unitSocket, 0u);
    EXPECT_EQ(Text(IDC_PULSE_MODE_SWITCH), "OFF");
    // Disconnecting resets the switch's text but not the flag, so the first press on the next unit
    // asks for F4 02 before that unit has reported a mode.
    EXPECT_EQ(consoleState.pulseModeOn, 1);
    ScriptedUnit next;
    ConnectAndIdentify(next, kKv10);
    Sent(next);
    Click(IDC_PULSE_MODE_SWITCH);
    EXPECT_EQ(HexBytes(Sent(next)), "F4 02");
    EXPECT_EQ(consoleState.continuousRunning, 1);
}

TEST_F(CommandTest, OutputSendButtonsToggleOneBitOfTheLastReportedState) {
    Start();
    HWND panel = consoleState.ioPanel;
    // Before any output-state reply of this connection the byte is 0.
    EXPECT_EQ(Press(IDC_DO2_SEND, panel), "F0 02");
    unit.Send({0xE0, 0x05});
    Sent(unit);
    // 0x05 has bits 0 and 2 set: DO1 clears bit 0, giving 04, and DO3 clears bit 2, giving 01.
    EXPECT_EQ(Press(IDC_DO1_SEND, panel), "F0 04");
    EXPECT_EQ(Press(IDC_DO3_SEND, panel), "F0 01");
    Click(IDC_DO2_SEND, panel);
    // Both clicks start from the reported 0x05 and set bit 1, so the second repeats 07 instead of
    // undoing the first.
    EXPECT_EQ(Press(IDC_DO2_SEND, panel), "F0 07 F0 07");
    EXPECT_EQ(consoleState.outputByte, 0x05); // only the unit's reply changes it
}

TEST_F(CommandTest, ReceiveOnEitherPanelAsksForIdentification) {
    for (const Bytes& identification : {kKv10, kKv15}) {
        // Hides the fixture's unit, giving each round a fresh one.
        ScriptedUnit unit;
        ConnectAndIdentify(unit, identification);
        Sent(unit);
        Click(IDC_PANEL_RECEIVE, consoleState.activePanel);
        EXPECT_EQ(HexBytes(Sent(unit)), "55 55");
        // The same button disconnects, leaving the next round free to connect.
        Click(IDC_CONNECT);
    }
}

TEST_F(CommandTest, OnTheInputPanelTheIntervalFieldIsDrawnInItsDefaultColours) {
    Start(kKv15);
    HWND panel = consoleState.inputPanel;
    EXPECT_EQ(CentreColour(IDC_INPUT_POLL_INTERVAL, panel), qRgb(255, 255, 255));
    EXPECT_EQ(CentreColour(IDC_DI_LAMP_FIRST + 4, panel), qRgb(0, 0, 128));
}
