// Automatic repetition: the Auto boxes, their timers and interval fields.
#include "tests/console_fixture.h"

#include "platform/platform_runtime.h"
#include "resources/resource_ids.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QTest>

// Connects the console to a scripted unit and then drives the Auto boxes as an operator would,
// watching both the platform's timer intervals and the bytes that reach the unit. Each test calls
// Start first, since it makes the connection and empties the unit's side of earlier requests.
// ReceiveUntil gives back what came before the awaited bytes, so an empty result means the request
// came with nothing ahead of it.
class RepetitionTest : public ConsoleTest {
protected:
    void Start() {
        ConnectAndIdentify(unit, {0x0E, 0x00});
        // E4 00 reports pulse mode on. The requests sent up to here are then read and dropped, so
        // that the tests can compare exact bytes.
        unit.Send({0xE4, 0x00});
        Sent(unit);
    }
    ScriptedUnit unit;
};

TEST_F(RepetitionTest, EachBoxRunsItsTimerAtItsIntervalTimesItsUnit) {
    Start();
    HWND main = Main();
    HWND panel = consoleState.ioPanel;
    // The count field is in seconds and the panel's fields are in tenths of a second, so "99999"
    // gives 99999000 ms in one and 9999900 ms in the other. Leading blanks and a plus sign are
    // accepted as part of the number.
    const struct {
        HWND window;
        int box, field, timer;
        const char* value;
        int milliseconds;
    } cases[] = {
        {main, IDC_COUNT_AUTO, IDC_COUNT_INTERVAL, 3, "2", 2000},
        {main, IDC_COUNT_AUTO, IDC_COUNT_INTERVAL, 3, "99999", 99999000},
        {panel, IDC_INPUT_POLL_AUTO, IDC_INPUT_POLL_INTERVAL, 9, "5", 500},
        {panel, IDC_DO1_AUTO, IDC_DO1_INTERVAL, 12, "99999", 9999900},
        {panel, IDC_DO2_AUTO, IDC_DO2_INTERVAL, 13, "  7", 700},
        {panel, IDC_DO3_AUTO, IDC_DO3_INTERVAL, 14, "+3", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        SetText(c.field, c.value, c.window);
        Click(c.box, c.window);
        EXPECT_EQ(platform::TimerInterval(c.window, c.timer), c.milliseconds);
        // The field is locked while its timer runs, so the text shown stays the interval in use;
        // clearing the box unlocks it.
        EXPECT_FALSE(Enabled(c.field, c.window));
        Click(c.box, c.window);
        EXPECT_EQ(platform::TimerInterval(c.window, c.timer), -1);
        EXPECT_TRUE(Enabled(c.field, c.window));
    }
    // The first request goes out one interval after the box is ticked.
    SetText(IDC_COUNT_INTERVAL, "2");
    Click(IDC_COUNT_AUTO);
    // The interval of 2 s leaves time for this check to finish before the first expiry, whose
    // request would otherwise be read here.
    EXPECT_EQ(HexBytes(Sent(unit)), "");
    Click(IDC_COUNT_AUTO);
}

// As on Windows, a field's own context menu takes no focus from it: an
// emptied field is not set back to "1" when the menu opens, the operator's
// digits stand as typed, and the timer runs at what they say.
TEST_F(RepetitionTest, AFieldsContextMenuLeavesWhatTheOperatorTypes) {
    Start();
    HWND main = Main();
    HWND panel = consoleState.ioPanel;
    // All fields get "30": 30 s for the count, 3 s for the two panel fields. Had a "1" been put
    // back, the typed digits would join it, and "130" would run a panel timer at 13000 ms.
    const struct {
        HWND window;
        int field, box, timer, milliseconds;
    } cases[] = {
        {main, IDC_COUNT_INTERVAL, IDC_COUNT_AUTO, 3, 30000},
        {panel, IDC_INPUT_POLL_INTERVAL, IDC_INPUT_POLL_AUTO, 9, 3000},
        {panel, IDC_DO1_INTERVAL, IDC_DO1_AUTO, 12, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        auto* field = qobject_cast<QLineEdit*>(Control(c.field, c.window));
        QApplication::setActiveWindow(platform::WidgetOf(main));
        field->setFocus(Qt::MouseFocusReason);
        // The focus must really be in the field first; without it there would be no loss of focus
        // for the menu to cause, and the test would prove nothing.
        ASSERT_TRUE(WaitFor([&] { return field->hasFocus(); }));
        field->clear();
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(4, 4), field->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(field, &rightClick);
        ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        // Both are awaited because keyClicks delivers to the field whether or not it has the
        // focus, so a lost focus would go unnoticed.
        ASSERT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == nullptr && field->hasFocus(); }));
        QTest::keyClicks(field, "30");
        EXPECT_EQ(field->text(), "30");
        Click(c.box, c.window);
        EXPECT_EQ(platform::TimerInterval(c.window, c.timer), c.milliseconds);
        Click(c.box, c.window);
    }
}

TEST_F(RepetitionTest, AnIntervalFieldLeftBelowOneShowsOne) {
    Start();
    HWND panel = consoleState.ioPanel;
    // The number is read up to the first character that does not fit: "0x10" is 0 and becomes "1",
    // "5abc" is 5. A text worth at least one stays as typed, with its blanks or letters.
    const struct {
        const char* text;
        const char* after;
    } cases[] = {
        {"", "1"}, {"0", "1"}, {"abc", "1"}, {"-3", "1"}, {"0x10", "1"}, {"5abc", "5abc"}, {" 12", " 12"},
    };
    for (const auto& c : cases) {
        // One field from each window is tried, the main window's and the panel's.
        for (auto [window, field] : {std::pair{Main(), IDC_COUNT_INTERVAL}, std::pair{panel, IDC_DO2_INTERVAL}}) {
            SetText(field, c.text, window);
            LeaveField(field, window);
            EXPECT_EQ(Text(field, window), c.after) << "'" << c.text << "' in " << field;
        }
    }
    // "5abc" counts as 5.
    SetText(IDC_INPUT_POLL_INTERVAL, "5abc", panel);
    LeaveField(IDC_INPUT_POLL_INTERVAL, panel);
    Click(IDC_INPUT_POLL_AUTO, panel);
    EXPECT_EQ(platform::TimerInterval(panel, 9), 500);
    Click(IDC_INPUT_POLL_AUTO, panel);
}

TEST_F(RepetitionTest, TimersSendTheirRequestsUntilTheBoxIsCleared) {
    Start();
    HWND panel = consoleState.ioPanel;
    Click(IDC_INPUT_POLL_AUTO, panel); // every 100 ms
    EXPECT_EQ(HexBytes(unit.ReceiveUntil({0x55, 0x55})), "");
    EXPECT_EQ(HexBytes(unit.ReceiveUntil({0x55, 0x55})), "");
    Click(IDC_INPUT_POLL_AUTO, panel);
    // A request sent just before the box was cleared may still arrive, so whole polls are allowed
    // here; the second read below must find nothing.
    Bytes rest = Sent(unit);
    for (std::size_t i = 0; i < rest.size(); i += 2)
        EXPECT_EQ(HexBytes({rest[i], rest[i + 1]}), "55 55");
    EXPECT_EQ(HexBytes(Sent(unit)), "");
}

TEST_F(RepetitionTest, AnOutputTimerInvertsTheLastReportedState) {
    Start();
    HWND panel = consoleState.ioPanel;
    // The unit reports DO1 on, so the timer's request must ask for it off, F0 00.
    unit.Send({0xE0, 0x01});
    Sent(unit);
    Click(IDC_DO1_AUTO, panel);
    EXPECT_EQ(HexBytes(unit.ReceiveUntil({0xF0, 0x00})), "");
    // Without a reply in between every expiry sends the same request.
    EXPECT_EQ(HexBytes(unit.ReceiveUntil({0xF0, 0x00})), "");
    // Now the unit reports the output off, which turns the next request into F0 01. Expiries from
    // before this reply was taken in may still have sent F0 00, and nothing else may stand among
    // them.
    unit.Send({0xF0, 0x00});
    Bytes before = unit.ReceiveUntil({0xF0, 0x01});
    for (std::size_t i = 0; i < before.size(); i += 2)
        EXPECT_EQ(HexBytes({before[i], before[i + 1]}), "F0 00");
    Click(IDC_DO1_AUTO, panel);
}

TEST_F(RepetitionTest, TheCountTimerAsksForTheCount) {
    Start();
    consoleState.countTimer = 0;
    SetText(IDC_COUNT_INTERVAL, "1");
    Click(IDC_COUNT_AUTO);
    EXPECT_EQ(HexBytes(unit.ReceiveUntil({0xF5, 0x04})), "");
    // The digits 2 and A make 0x2A, which the field shows in decimal as 42.
    unit.Send({0xF5, 0x00, 0x00, 0x02, 0x0A});
    ASSERT_TRUE(WaitFor([&] { return Text(IDC_COUNT) == "42"; }));
    Click(IDC_COUNT_AUTO);
    EXPECT_EQ(platform::TimerInterval(Main(), 3), -1);
}
