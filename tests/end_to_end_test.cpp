// The newcomer's path against korrin-sim, started as a process: connect,
// switch pulse mode on, read and send the set-up, start and stop continuous
// measurement, read the count once and every second, toggle outputs.
#include "tests/console_fixture.h"

#include "resources/resource_ids.h"
#include "tests/support/simulator_process.h"

#include <QColor>


class EndToEndTest : public ConsoleTest {
protected:
    void ConnectTo(const SimulatorProcess& simulator) {
        ASSERT_FALSE(simulator.Port().empty()) << "korrin-sim did not start";
        SetText(IDC_ADDRESS, "127.0.0.1");
        SetText(IDC_PORT, simulator.Port().c_str());
        Click(IDC_CONNECT);
    }
    bool Shows(int id, const char* text, HWND window = nullptr) {
        return WaitFor([&] { return Text(id, window) == text; });
    }
};

TEST_F(EndToEndTest, ANewcomersFirstSessionWithTheSimulatedUnit) {
    SimulatorProcess simulator({"--model", "0", "--unit-id", "1", "--rate", "200"});
    ConnectTo(simulator);
    ASSERT_TRUE(Shows(IDC_MODEL_NAME, "KV-10"));
    EXPECT_EQ(Text(IDC_UNIT_ID), "1");
    EXPECT_TRUE(WaitFor([&] { return PanelVisible(consoleState.ioPanel); }));
    ASSERT_TRUE(Shows(IDC_PULSE_MODE, "OFF"));

    Click(IDC_PULSE_MODE_SWITCH);
    ASSERT_TRUE(Shows(IDC_PULSE_MODE, "ON"));
    EXPECT_TRUE(Shows(IDC_MEASUREMENT_TIME, " 1   sec")); // the unit's own setting

    Select(IDC_MEASUREMENT_TIME, 3); // START-STOP
    Select(IDC_CHATTERING, 4);       // 7 msec
    Click(IDC_SETUP_SEND);
    ASSERT_TRUE(Shows(IDC_CONTINUOUS_STATUS, "STOP"));
    EXPECT_TRUE(Enabled(IDC_CONTINUOUS_SWITCH));
    Click(IDC_CONTINUOUS_SWITCH);
    ASSERT_TRUE(Shows(IDC_CONTINUOUS_STATUS, "START"));
    EXPECT_EQ(Text(IDC_CONTINUOUS_SWITCH), "STOP");

    Click(IDC_COUNT_RECEIVE);
    ASSERT_TRUE(WaitFor([&] { return !Text(IDC_COUNT).isEmpty(); }));
    unsigned first = Text(IDC_COUNT).toUInt();
    Click(IDC_COUNT_AUTO); // every second
    EXPECT_TRUE(WaitFor([&] { return Text(IDC_COUNT).toUInt() > first; })) << "the count did not grow";
    Click(IDC_COUNT_AUTO);
    Click(IDC_CONTINUOUS_SWITCH);
    EXPECT_TRUE(Shows(IDC_CONTINUOUS_STATUS, "STOP"));

    HWND panel = consoleState.ioPanel;
    Click(IDC_DO2_SEND, panel);
    EXPECT_TRUE(WaitFor([] { return consoleState.doLit[1] == 1; }));
    EXPECT_TRUE(WaitFor([&] { return CentreColour(IDC_DO_LAMP_FIRST + 1, panel) == qRgb(255, 128, 128); }));
    Click(IDC_DO3_AUTO, panel); // toggles every 100 ms
    EXPECT_TRUE(WaitFor([] { return consoleState.doLit[2] == 1; }));
    EXPECT_TRUE(WaitFor([] { return consoleState.doLit[2] == 0; }));
    Click(IDC_DO3_AUTO, panel);

    Click(IDC_CONNECT);
    EXPECT_EQ(Text(IDC_CONNECT), "Connect");
    EXPECT_TRUE(messageBoxes.empty());
}

TEST_F(EndToEndTest, AFiveInputUnitShowsItsPanel) {
    SimulatorProcess simulator({"--model", "5", "--unit-id", "12", "--inputs", "20"});
    ConnectTo(simulator);
    ASSERT_TRUE(Shows(IDC_MODEL_NAME, "KV-15"));
    EXPECT_EQ(Text(IDC_UNIT_ID), "C");
    EXPECT_TRUE(WaitFor([&] { return PanelVisible(consoleState.inputPanel); }));
    EXPECT_EQ(ListEntries(IDC_PULSE_INPUT).size(), 5);
    EXPECT_EQ(consoleState.diLit[2], 1); // DI3 and DI5 from the unit's inputs
    EXPECT_EQ(consoleState.diLit[4], 1);
    EXPECT_EQ(consoleState.diLit[3], 0);
}

TEST_F(EndToEndTest, AUnitWithoutPulseModeIsRefused) {
    SimulatorProcess simulator({"--model", "2"});
    ConnectTo(simulator);
    ASSERT_TRUE(WaitFor([&] { return !messageBoxes.empty(); }));
    EXPECT_EQ(messageBoxes[0].text, "該当の機種はパルスモード機能に対応していません。");
    EXPECT_TRUE(WaitFor([] { return consoleState.unitSocket == 0; }));
    EXPECT_EQ(Text(IDC_CONNECT), "Connect");
}
