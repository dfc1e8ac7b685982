// The pulse-mode, continuous-measurement, setting, count and output-state
// replies, driven by a scripted unit over loopback.
#include "tests/console_fixture.h"

#include "platform/platform_runtime.h"
#include "resources/resource_ids.h"

#include <QWidget>

namespace {

// The identification picks the model. With kKv10 the pulse input list has no DI4, with kKv15 it
// reaches DI5, so a test that needs DI4 or DI5 in the list starts with kKv15.
const Bytes kKv10 = {0x0E, 0x00};
const Bytes kKv15 = {0x5E, 0x00};
// IDC_CONTINUOUS_SWITCH is left out on purpose: pulse mode ON does not enable it, a setting reply
// with START-STOP as measurement time does.
constexpr int kSetupOpenedByPulseModeOn[] = {IDC_PULSE_INPUT,    IDC_EDGE,          IDC_MEASUREMENT_TIME,
                                              IDC_CHATTERING,     IDC_SETUP_RECEIVE, IDC_SETUP_SEND,
                                              IDC_COUNT_INTERVAL, IDC_COUNT_AUTO,    IDC_COUNT_RECEIVE};

} // namespace

// A console connected to a scripted unit that was identified, with the bytes
// sent so far taken away.
class ReplyTest : public ConsoleTest {
protected:
    void Start(const Bytes& identification = kKv10) {
        ConnectAndIdentify(unit, identification);
        // Without this the requests sent during identification would show up in the first Reply()
        // of a test.
        Sent(unit);
    }
    // The unit sends a reply; returns what the console sent in answer.
    std::string Reply(const Bytes& reply) {
        unit.Send(reply);
        return HexBytes(Sent(unit));
    }
    // Not the opposite of SetupClosed(): with some controls enabled and others not, both return
    // false, so a half-opened setup fails whichever state a case expects.
    bool SetupOpen() {
        for (int control : kSetupOpenedByPulseModeOn)
            if (!Enabled(control))
                return false;
        return true;
    }
    bool SetupClosed() {
        for (int control : kSetupOpenedByPulseModeOn)
            if (Enabled(control))
                return false;
        return !Enabled(IDC_CONTINUOUS_SWITCH);
    }
    ScriptedUnit unit;
};

// The two reply codes number the states differently: E4 has 00 for ON and 01 for OFF, F4 has 01
// for ON and 02 for OFF. A value outside its pair is shown in hex and leaves the mode as it was,
// which is why the last two cases begin from opposite states.
TEST_F(ReplyTest, PulseModeReplies) {
    const struct {
        Bytes before; // brings the console into the state the case starts from
        Bytes reply;
        const char* field;
        const char* button;
        int flag;
        bool setupOpen;
        // Turning ON makes the console ask for the settings with E6, once after E4 and twice after
        // F4.
        const char* sent;
    } cases[] = {
        {{0xE4, 0x01}, {0xE4, 0x00}, "ON", "OFF", 1, true, "E6"},
        {{0xE4, 0x01}, {0xF4, 0x01}, "ON", "OFF", 1, true, "E6 E6"},
        {{0xE4, 0x00}, {0xE4, 0x01}, "OFF", "ON", 0, false, ""},
        {{0xE4, 0x00}, {0xF4, 0x02}, "OFF", "ON", 0, false, ""},
        {{0xE4, 0x00}, {0xE4, 0x02}, "0x02", "OFF", 1, true, ""},
        {{0xE4, 0x01}, {0xF4, 0x00}, "0x00", "ON", 0, false, ""},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(HexBytes(c.reply));
        // The answer to the preparing reply is taken away here, so the next line sees the answer
        // to the case's own reply.
        Reply(c.before);
        EXPECT_EQ(Reply(c.reply), c.sent);
        EXPECT_EQ(Text(IDC_PULSE_MODE), c.field);
        EXPECT_EQ(Text(IDC_PULSE_MODE_SWITCH), c.button);
        EXPECT_EQ(consoleState.pulseModeOn, c.flag);
        EXPECT_TRUE(c.setupOpen ? SetupOpen() : SetupClosed());
        // Holds in the ON cases too, as no setting reply has arrived in this test.
        EXPECT_FALSE(Enabled(IDC_CONTINUOUS_SWITCH));
    }
}

TEST_F(ReplyTest, PulseModeOffStopsTheCountTimerAndOnReopensItsField) {
    Start();
    Reply({0xE4, 0x00});
    SetText(IDC_COUNT_INTERVAL, "3");
    Click(IDC_COUNT_AUTO);
    // The field is in seconds and the timer in milliseconds, so 3 becomes 3000. The timer's id is
    // also 3, but that is unrelated to the typed value.
    ASSERT_EQ(platform::TimerInterval(Main(), 3), 3000);
    ASSERT_FALSE(Enabled(IDC_COUNT_INTERVAL));
    // Another ON reply enables the field again; the timer runs on.
    Reply({0xE4, 0x00});
    EXPECT_TRUE(Enabled(IDC_COUNT_INTERVAL));
    EXPECT_TRUE(Checked(IDC_COUNT_AUTO));
    EXPECT_EQ(platform::TimerInterval(Main(), 3), 3000);
    Reply({0xE4, 0x01});
    // -1 stands for a timer that is not running.
    EXPECT_EQ(platform::TimerInterval(Main(), 3), -1);
    EXPECT_FALSE(Checked(IDC_COUNT_AUTO));
}

// The rows build on each other. E7 00 and F7 02 mean stopped, E7 01 and F7 01 running; the last
// two values mean neither, so their hex is shown while button and flag keep what the row before
// left. Moving them above the START rows would change the expected button and flag.
TEST_F(ReplyTest, ContinuousMeasurementReplies) {
    const struct {
        Bytes reply;
        const char* field;
        const char* button;
        int flag;
    } cases[] = {
        {{0xE7, 0x00}, "STOP", "START", 0},  {{0xF7, 0x02}, "STOP", "START", 0},
        {{0xE7, 0x01}, "START", "STOP", 1},  {{0xF7, 0x01}, "START", "STOP", 1},
        {{0xE7, 0x02}, "0x02", "STOP", 1},   {{0xF7, 0x00}, "0x00", "STOP", 1},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(HexBytes(c.reply));
        EXPECT_EQ(Reply(c.reply), "");
        EXPECT_EQ(Text(IDC_CONTINUOUS_STATUS), c.field);
        EXPECT_EQ(Text(IDC_CONTINUOUS_SWITCH), c.button);
        EXPECT_EQ(consoleState.continuousRunning, c.flag);
        EXPECT_FALSE(Enabled(IDC_CONTINUOUS_SWITCH)); // a status reply never enables it
    }
}

// The setting byte holds the input in bits 0-2, the edge in bit 3 (1 is DOWN) and the time in bits
// 4-5 (0 START-STOP, 1 0.1 sec, 2 1 sec, 3 10 sec). 0x3D is 11 1 101: 10 sec, DOWN, DI5. The
// second byte is the chattering time in msec, 0 for off. Rows marked "kept" rely on the selections
// of the row before.
TEST_F(ReplyTest, SettingRepliesFillTheListsAndFollowTheMeasurementTime) {
    const struct {
        Bytes reply;
        const char* input;
        const char* edge;
        const char* time;
        const char* chattering;
        bool startStopEnabled;
        // Two causes add up: a START-STOP setting asks for the status with one E7, and an F6 reply
        // brings one E7 of its own. So F6 with START-STOP gives two, E6 with 10 sec none.
        const char* sent;
    } cases[] = {
        {{0xE6, 0x3D, 0x14}, "DI5", "DOWN", "10   sec", "20 msec", false, ""},
        {{0xE6, 0x01, 0x00}, "DI1", "UP", "START-STOP", "off", true, "E7"},
        {{0xF6, 0x01, 0x00}, "DI1", "UP", "START-STOP", "off", true, "E7 E7"},
        {{0xF6, 0x3D, 0x14}, "DI5", "DOWN", "10   sec", "20 msec", false, "E7"},
        {{0xE6, 0xC2, 0x04}, "DI2", "UP", "START-STOP", " 4 msec", true, "E7"}, // bits 6-7 ignored
        {{0xE6, 0x08, 0x02}, "DI2", "DOWN", "START-STOP", " 4 msec", true, "E7"}, // no input, odd code: kept
        {{0xE6, 0x2F, 0x15}, "DI2", "DOWN", " 1   sec", " 4 msec", false, ""},    // input 7, code 21: kept
        {{0xE6, 0x1B, 0x09}, "DI3", "DOWN", " 0.1 sec", " 9 msec", false, ""},
    };
    // The rows select DI5, which needs the five-input list.
    Start(kKv15);
    Reply({0xE4, 0x00});
    Reply({0xE7, 0x01}); // a running status, which a non-START-STOP setting clears from view
    for (const auto& c : cases) {
        SCOPED_TRACE(HexBytes(c.reply));
        EXPECT_EQ(Reply(c.reply), c.sent);
        EXPECT_EQ(Text(IDC_PULSE_INPUT), c.input);
        EXPECT_EQ(Text(IDC_EDGE), c.edge);
        EXPECT_EQ(Text(IDC_MEASUREMENT_TIME), c.time);
        EXPECT_EQ(Text(IDC_CHATTERING), c.chattering);
        EXPECT_EQ(Enabled(IDC_CONTINUOUS_SWITCH), c.startStopEnabled);
        // Without START-STOP there is no continuous run to report, so the status is emptied and
        // the button offers START again, even though the unit last reported 01.
        if (!c.startStopEnabled) {
            EXPECT_EQ(Text(IDC_CONTINUOUS_STATUS), "");
            EXPECT_EQ(Text(IDC_CONTINUOUS_SWITCH), "START");
        }
    }
}

// 0x14 is 01 0 100: 0.1 sec, UP, input 4. Unlike inputs 0 and 7, which keep the old selection, a
// valid input missing from the list clears it, while the time is still taken over.
TEST_F(ReplyTest, AnInputTheListLacksLeavesItWithoutASelection) {
    Start(kKv10);
    Reply({0xE4, 0x00});
    Reply({0xE6, 0x14, 0x00}); // DI4 on a unit with three inputs
    EXPECT_EQ(Selection(IDC_PULSE_INPUT), -1);
    EXPECT_EQ(Text(IDC_MEASUREMENT_TIME), " 0.1 sec");
    Click(IDC_SETUP_SEND);
    // The missing input turns the whole setting byte into 0, although 0.1 sec alone would give
    // 0x10.
    EXPECT_EQ(HexBytes(Sent(unit)), "F6 00 00");
}

// The numbers in the table are list positions, not codes. Time positions 0 to 2 become 1 to 3 and
// position 3, START-STOP, becomes 0; a chattering position above 0 becomes itself plus 3. The
// first row gives 2 for DI2, 0x08 for DOWN and 0x20 for 1 sec, together 0x2A, then 4 + 3 = 7. A
// list without a selection is -1.
TEST_F(ReplyTest, TheSendButtonEncodesTheListsIntoOneSettingRequest) {
    const struct {
        int input, edge, time, chattering;
        const char* sent;
    } cases[] = {
        {1, 1, 1, 4, "F6 2A 07"},   // DI2, DOWN, 1 sec, 7 msec
        {2, 0, 3, 0, "F6 03 00"},   // DI3, UP, START-STOP, off
        {4, 1, 2, 17, "F6 3D 14"},  // DI5, DOWN, 10 sec, 20 msec
        {0, -1, 0, 5, "F6 00 08"},  // no edge: the whole setting byte is 0
        {-1, 0, 0, 1, "F6 00 04"},  // no input
        {0, 0, -1, -1, "F6 00 00"}, // no time, no chattering
    };
    Start(kKv15);
    Reply({0xE4, 0x00});
    for (const auto& c : cases) {
        // All four lists are set in each round, so no row inherits a selection from the one
        // before.
        Select(IDC_PULSE_INPUT, c.input);
        Select(IDC_EDGE, c.edge);
        Select(IDC_MEASUREMENT_TIME, c.time);
        Select(IDC_CHATTERING, c.chattering);
        Click(IDC_SETUP_SEND);
        EXPECT_EQ(HexBytes(Sent(unit)), c.sent);
    }
}

// Four digits of base 16 follow F5, highest first: 1, 2, 3, 4 give 4096 + 512 + 48 + 4 = 4660. A
// digit of exactly 0x10 means overflow, while other values above 15 are simply added: 1 and 0x1F
// give 16 + 31 = 47.
TEST_F(ReplyTest, CountReplies) {
    const struct {
        Bytes reply;
        const char* text;
        bool overflow;
    } cases[] = {
        {{0xF5, 0x01, 0x02, 0x03, 0x04}, "4660", false},
        {{0xF5, 0x00, 0x00, 0x00, 0x00}, "0", false},
        {{0xF5, 0x0F, 0x0F, 0x0F, 0x0F}, "65535", false},
        {{0xF5, 0x00, 0x00, 0x01, 0x1F}, "47", false},
        {{0xF5, 0x10, 0x00, 0x00, 0x00}, "Overflow", true},
        {{0xF5, 0x00, 0x00, 0x00, 0x10}, "Overflow", true},
        {{0xF5, 0x00, 0x00, 0x00, 0x2A}, "42", false},
    };
    Start();
    QWidget* field = Control(IDC_COUNT);
    // Taken before the first overflow, as the measure for both font sizes.
    int numberSize = field->font().pixelSize();
    HFONT overflowFont = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(HexBytes(c.reply));
        EXPECT_EQ(Reply(c.reply), "");
        EXPECT_EQ(Text(IDC_COUNT), c.text);
        if (c.overflow) {
            EXPECT_LT(field->font().pixelSize(), numberSize);
            if (overflowFont != nullptr) {
                EXPECT_EQ(consoleState.overflowFont, overflowFont); // made once, then reused
            }
            overflowFont = consoleState.overflowFont;
        } else {
            // The last row follows an overflow, so it shows that a number gets its own font back.
            EXPECT_EQ(field->font().pixelSize(), numberSize);
        }
    }
    // An overflow consumes all four digits: the next byte starts a new reply.
    unit.Send({0xF5, 0x10, 0x00, 0x00, 0x00, 0xF5, 0x00, 0x00, 0x00, 0x05});
    Settle(unit);
    EXPECT_EQ(Text(IDC_COUNT), "5");
}

// Bits 0 to 2 light the lamps: 0x05 is 101, so the first and third are lit. 0xF8 has those bits
// clear and all three go dark, yet the byte is stored whole.
TEST_F(ReplyTest, OutputStateRepliesLightTheDoLamps) {
    Start();
    HWND ioPanel = consoleState.ioPanel;
    EXPECT_EQ(Reply({0xE0, 0x05}), "");
    EXPECT_EQ(consoleState.outputByte, 0x05);
    EXPECT_EQ(consoleState.doLit[0], 1);
    EXPECT_EQ(consoleState.doLit[1], 0);
    EXPECT_EQ(consoleState.doLit[2], 1);
    EXPECT_TRUE(PanelVisible(ioPanel));
    EXPECT_EQ(Reply({0xF0, 0xF8}), "");
    EXPECT_EQ(consoleState.outputByte, 0xF8);
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(consoleState.doLit[j], 0) << j;
    Click(IDC_DO1_SEND, ioPanel);
    // The request is built from the stored byte: 0xF8 with bit 0 set is 0xF9, so the upper bits go
    // back to the unit unchanged.
    EXPECT_EQ(HexBytes(Sent(unit)), "F0 F9");
}

// 0x03 would light the first lamp on the other model; here the lamp state stays 0 and the input
// panel remains in view.
TEST_F(ReplyTest, OutputStateOnTheFiveInputModelOnlyStoresTheByte) {
    Start(kKv15);
    EXPECT_EQ(Reply({0xE0, 0x03}), "");
    EXPECT_EQ(consoleState.outputByte, 0x03);
    EXPECT_EQ(consoleState.doLit[0], 0);
    EXPECT_TRUE(PanelVisible(consoleState.inputPanel));
}

// ConnectTo() stops short of the identification, so the console has no model to choose a panel by.
TEST_F(ReplyTest, OutputStateBeforeIdentificationShowsNoPanel) {
    ConnectTo(unit);
    Sent(unit);
    EXPECT_EQ(Reply({0xE0, 0x05}), "");
    EXPECT_EQ(consoleState.outputByte, 0x05);
    EXPECT_FALSE(PanelVisible(consoleState.ioPanel));
    EXPECT_FALSE(PanelVisible(consoleState.inputPanel));
}
