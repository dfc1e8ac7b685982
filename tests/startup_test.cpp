// The console as it starts, resets and closes.
#include "tests/console_fixture.h"

#include "console/console.h"
#include "platform/platform_runtime.h"
#include "resources/resource_ids.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

namespace {

// Works on the console window that the ConsoleTest fixture provides and compares its controls,
// found by resource id, and the global consoleState with the values expected. The early tests look
// at a fresh window, the reset test dirties controls, timers and state by hand before it calls
// ResetToDisconnected, and the last two close the window, without and with a scripted unit
// connected. The ids in this list must be disabled both at the start and after a reset, so a
// control added here is checked in both tests.
constexpr int kSetupGroup[] = {IDC_PULSE_INPUT, IDC_EDGE,           IDC_MEASUREMENT_TIME, IDC_CHATTERING,
                               IDC_SETUP_RECEIVE, IDC_SETUP_SEND,   IDC_CONTINUOUS_SWITCH, IDC_COUNT_INTERVAL,
                               IDC_COUNT_AUTO,  IDC_COUNT_RECEIVE};

int MaxLength(QWidget* field) { return qobject_cast<QLineEdit*>(field)->maxLength(); }

} // namespace

using StartupTest = ConsoleTest;

TEST_F(StartupTest, ShowsTheDisconnectedStateWithDefaults) {
    EXPECT_EQ(Text(IDC_ADDRESS), "");
    EXPECT_EQ(Text(IDC_PORT), "10003");
    EXPECT_EQ(Text(IDC_COUNT_INTERVAL), "1");
    EXPECT_EQ(Text(IDC_CONNECT), "Connect");
    EXPECT_EQ(Text(IDC_PULSE_MODE_SWITCH), "ON/OFF");
    EXPECT_EQ(Text(IDC_CONTINUOUS_SWITCH), "START");
    for (int empty : {IDC_UNIT_ID, IDC_MODEL_NAME, IDC_PULSE_MODE, IDC_CONTINUOUS_STATUS, IDC_COUNT})
        EXPECT_EQ(Text(empty), "") << empty;
    for (int enabled : {IDC_ADDRESS, IDC_PORT, IDC_CONNECT})
        EXPECT_TRUE(Enabled(enabled)) << enabled;
    EXPECT_FALSE(Enabled(IDC_PULSE_MODE_SWITCH));
    for (int control : kSetupGroup)
        EXPECT_FALSE(Enabled(control)) << control;
    EXPECT_FALSE(Checked(IDC_COUNT_AUTO));
    // With no unit connected the model code is -1 and the socket 0; the reset test expects the
    // same -1 back.
    EXPECT_EQ(consoleState.modelCode, -1);
    EXPECT_EQ(consoleState.unitSocket, 0u);
    EXPECT_EQ(consoleState.pulseModeOn, 0);
    EXPECT_EQ(platform::WidgetOf(Main())->windowTitle(), "Korrin V1.01");
}

TEST_F(StartupTest, FieldsTakeTheirLimits) {
    EXPECT_EQ(MaxLength(Control(IDC_ADDRESS)), 15);
    EXPECT_EQ(MaxLength(Control(IDC_PORT)), 5);
    EXPECT_EQ(MaxLength(Control(IDC_COUNT_INTERVAL)), 5);
    // Both panels hold a field under this same id, so the panel has to be passed to find the right
    // one.
    for (HWND panel : {consoleState.ioPanel.load(), consoleState.inputPanel.load()}) {
        EXPECT_EQ(MaxLength(Control(IDC_INPUT_POLL_INTERVAL, panel)), 5);
        EXPECT_EQ(Text(IDC_INPUT_POLL_INTERVAL, panel), "1");
    }
    for (int field : {IDC_DO1_INTERVAL, IDC_DO2_INTERVAL, IDC_DO3_INTERVAL}) {
        EXPECT_EQ(MaxLength(Control(field, consoleState.ioPanel)), 5);
        EXPECT_EQ(Text(field, consoleState.ioPanel), "1");
    }
    // A text longer than the field's limit is cut by the field as it is typed.
    auto* address = qobject_cast<QLineEdit*>(Control(IDC_ADDRESS));
    // insert() takes only what still fits, so the field is emptied first. Of the 19 characters
    // typed the first 15 stay, just enough for four groups of three digits and the dots between
    // them.
    address->clear();
    address->insert("123.123.123.123.456");
    EXPECT_EQ(Text(IDC_ADDRESS), "123.123.123.123");
}

TEST_F(StartupTest, ListsHoldTheirTextsInStringTableOrder) {
    EXPECT_EQ(ListEntries(IDC_PULSE_INPUT), (QStringList{"DI1", "DI2", "DI3", "DI4", "DI5"}));
    EXPECT_EQ(ListEntries(IDC_EDGE), (QStringList{"UP", "DOWN"}));
    EXPECT_EQ(ListEntries(IDC_MEASUREMENT_TIME), (QStringList{" 0.1 sec", " 1   sec", "10   sec", "START-STOP"}));
    QStringList chattering = ListEntries(IDC_CHATTERING);
    // A wrong size stops the test here, as the indexes below could run past the end. After "off",
    // entry i reads i + 3 msec: 1 gives 4, 7 gives 10 and 17, the last, gives 20. Entries 6 and 7
    // show where the padding space of one-digit numbers ends.
    ASSERT_EQ(chattering.size(), 18);
    EXPECT_EQ(chattering.front(), "off");
    EXPECT_EQ(chattering[1], " 4 msec");
    EXPECT_EQ(chattering[6], " 9 msec");
    EXPECT_EQ(chattering[7], "10 msec");
    EXPECT_EQ(chattering.back(), "20 msec");
    for (int list : {IDC_PULSE_INPUT, IDC_EDGE, IDC_MEASUREMENT_TIME, IDC_CHATTERING})
        EXPECT_EQ(Selection(list), 0) << list;
    EXPECT_EQ(Text(IDC_MEASUREMENT_TIME), " 0.1 sec");
}

TEST_F(StartupTest, PanelsAreHiddenAndLaidExactlyOverThePlaceHolder) {
    QWidget* place = Control(IDC_PANEL_PLACE);
    for (HWND panel : {consoleState.ioPanel.load(), consoleState.inputPanel.load()}) {
        QWidget* widget = platform::WidgetOf(panel);
        ASSERT_NE(widget, nullptr);
        EXPECT_FALSE(widget->isVisible());
        EXPECT_EQ(widget->geometry(), place->geometry());
    }
    EXPECT_EQ(consoleState.activePanel, nullptr);
}

TEST_F(StartupTest, FocusStartsInTheAddressField) {
    // The window is asked for its focus child, not the application, so the answer does not depend
    // on the window being the active one.
    EXPECT_EQ(platform::WidgetOf(Main())->focusWidget(), Control(IDC_ADDRESS));
}

TEST_F(StartupTest, ResetBringsADirtiedConsoleBackToTheDisconnectedState) {
    HWND ioPanel = consoleState.ioPanel;
    EnableConnectedControls(Main());
    for (int control : kSetupGroup)
        EnableWindow(GetDlgItem(Main(), control), TRUE);
    for (int field : {IDC_UNIT_ID, IDC_MODEL_NAME, IDC_PULSE_MODE, IDC_CONTINUOUS_STATUS, IDC_COUNT})
        SetDlgItemTextA(Main(), field, "dirty");
    SetDlgItemTextA(Main(), IDC_PULSE_MODE_SWITCH, "OFF");
    SetDlgItemTextA(Main(), IDC_CONTINUOUS_SWITCH, "STOP");
    // The interval is set before the box is ticked, because the timer is started from it then: 4
    // becomes the 400 asserted below.
    SetText(IDC_INPUT_POLL_INTERVAL, "4", ioPanel);
    Click(IDC_INPUT_POLL_AUTO, ioPanel); // ticks the box: timer 9 runs, its field is disabled
    Click(IDC_DO2_AUTO, ioPanel);
    ShowWindow(ioPanel, SW_SHOW);
    consoleState.activePanel = ioPanel;
    // These values differ from the ones expected after the reset, except pulseModeOn, which has to
    // keep its 1.
    consoleState.modelCode = 6;
    consoleState.outputByte = 0x05;
    consoleState.pulseModeOn = 1;
    consoleState.diLit[4] = 1;
    consoleState.doLit[2] = 1;
    // Shows that the timer was running, so that the -1 after the reset means it was stopped.
    ASSERT_EQ(platform::TimerInterval(ioPanel, 9), 400);

    ResetToDisconnected(Main());

    for (int enabled : {IDC_ADDRESS, IDC_PORT, IDC_CONNECT})
        EXPECT_TRUE(Enabled(enabled)) << enabled;
    EXPECT_FALSE(Enabled(IDC_PULSE_MODE_SWITCH));
    for (int control : kSetupGroup)
        EXPECT_FALSE(Enabled(control)) << control;
    for (int field : {IDC_UNIT_ID, IDC_MODEL_NAME, IDC_PULSE_MODE, IDC_CONTINUOUS_STATUS, IDC_COUNT})
        EXPECT_EQ(Text(field), "") << field;
    EXPECT_EQ(Text(IDC_CONTINUOUS_SWITCH), "START");
    EXPECT_FALSE(Checked(IDC_INPUT_POLL_AUTO, ioPanel));
    EXPECT_FALSE(Checked(IDC_DO2_AUTO, ioPanel));
    EXPECT_EQ(platform::TimerInterval(ioPanel, 9), -1);
    EXPECT_EQ(platform::TimerInterval(ioPanel, 13), -1);
    EXPECT_FALSE(PanelVisible(ioPanel));
    EXPECT_EQ(consoleState.activePanel, nullptr);
    EXPECT_EQ(consoleState.modelCode, -1);
    EXPECT_EQ(consoleState.outputByte, 0);
    EXPECT_EQ(consoleState.diLit[4], 0);
    EXPECT_EQ(consoleState.doLit[2], 0);
    // What the reset leaves alone: the unit's last reported pulse mode, the
    // switch's text, and the interval field whose box it cleared.
    EXPECT_EQ(consoleState.pulseModeOn, 1);
    EXPECT_EQ(Text(IDC_PULSE_MODE_SWITCH), "OFF");
    EXPECT_FALSE(Enabled(IDC_INPUT_POLL_INTERVAL, ioPanel));
    EXPECT_EQ(Text(IDC_INPUT_POLL_INTERVAL, ioPanel), "4");
}

TEST_F(StartupTest, EnterAndEscapeLeaveTheWindowOpen) {
    QWidget* window = platform::WidgetOf(Main());
    for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // sendEvent handles the key before it returns, and a key the field ignores goes on to its
        // parents; processEvents then runs whatever that queued, so a delayed close would show in
        // the checks.
        QApplication::sendEvent(Control(IDC_ADDRESS), &press);
        QApplication::processEvents();
        EXPECT_TRUE(window->isVisible()) << key;
        EXPECT_EQ(consoleState.unitSocket, 0u);
    }
}

TEST_F(StartupTest, ClosingWhileDisconnectedEndsTheDialog) {
    QWidget* window = platform::WidgetOf(Main());
    window->close(); // the close box: WM_CLOSE to the window procedure
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(consoleState.litBrush, nullptr);
    EXPECT_EQ(platform::OpenSocketCount(), 0);
}

TEST_F(StartupTest, ClosingWhileConnectedClosesTheSocketAndEndsTheReceiver) {
    ScriptedUnit unit;
    ConnectTo(unit);
    ASSERT_NE(consoleState.unitSocket, 0u);
    platform::WidgetOf(Main())->close();
    EXPECT_EQ(consoleState.unitSocket, 0u);
    EXPECT_EQ(consoleState.litBrush, nullptr);
    EXPECT_EQ(platform::OpenSocketCount(), 0);
    // ReceiveUntilClosed returns once the console's end is gone, and these two bytes are all it
    // may have read by then.
    EXPECT_EQ(HexBytes(unit.ReceiveUntilClosed()), "55 55");
    // The receiver runs on a thread of its own and may end a little after the close, so its end is
    // waited for, and receiverThread is looked at only afterwards.
    EXPECT_TRUE(WaitFor([] { return platform::RunningThreadCount() == 0; }));
    EXPECT_EQ(consoleState.receiverThread, 0u);
}
