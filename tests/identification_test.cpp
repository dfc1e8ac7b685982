// The identification reply: unit ID, model, panel, input lamps and the
// requests that follow it.
#include "tests/console_fixture.h"

#include "platform/platform_runtime.h"
#include "resources/resource_ids.h"

#include <QEvent>
#include <QImage>
#include <QMessageBox>
#include <QWidget>

namespace {

// A lamp with a diLit entry of 1 must show kLit at its centre, one with 0 kDark, so the drawing is
// checked against the state.
constexpr QRgb kLit = qRgb(255, 128, 128);
constexpr QRgb kDark = qRgb(0, 0, 128);

// Counts the paints of the lamps it watches.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so a watched lamp still paints itself.
        return false;
    }
};

} // namespace

using IdentificationTest = ConsoleTest;

// 0x0E is 0 000 1110 in binary: the top bit clear for DI1 off, model bits 0 for KV-10, and a low
// nibble of 14 for unit ID 15 - 14 = 1. In the second byte, 0x03, bit 0 is DI2 and bit 1 is DI3,
// both on.
TEST_F(IdentificationTest, KV10ShowsTheIoPanelAndAsksForOutputsAndPulseMode) {
    ScriptedUnit unit;
    ConnectAndIdentify(unit, {0x0E, 0x03});
    EXPECT_EQ(Text(IDC_UNIT_ID), "1");
    EXPECT_EQ(Text(IDC_MODEL_NAME), "KV-10");
    EXPECT_EQ(ListEntries(IDC_PULSE_INPUT), (QStringList{"DI1", "DI2", "DI3"}));
    EXPECT_EQ(Selection(IDC_PULSE_INPUT), 0);
    // The KV-10 is asked for its outputs, E0 00, before its pulse mode, E4; the KV-15 below gets
    // the E4 alone.
    EXPECT_EQ(HexBytes(Sent(unit)), "E0 00 E4");
    EXPECT_EQ(consoleState.diLit[0], 0);
    EXPECT_EQ(consoleState.diLit[1], 1);
    EXPECT_EQ(consoleState.diLit[2], 1);
    EXPECT_TRUE(PanelVisible(consoleState.ioPanel));
    EXPECT_FALSE(PanelVisible(consoleState.inputPanel));
    EXPECT_EQ(consoleState.activePanel, consoleState.ioPanel);
    EXPECT_TRUE(Enabled(IDC_CONNECT));
    EXPECT_TRUE(Enabled(IDC_PULSE_MODE_SWITCH));
    EXPECT_FALSE(Enabled(IDC_ADDRESS));
    EXPECT_FALSE(Enabled(IDC_PORT));
    EXPECT_FALSE(Enabled(IDC_SETUP_RECEIVE));
    EXPECT_EQ(CentreColour(IDC_DI_LAMP_FIRST + 0, consoleState.ioPanel), kDark);
    EXPECT_EQ(CentreColour(IDC_DI_LAMP_FIRST + 1, consoleState.ioPanel), kLit);
    EXPECT_EQ(CentreColour(IDC_DI_LAMP_FIRST + 2, consoleState.ioPanel), kLit);
    EXPECT_EQ(CentreColour(IDC_DO_LAMP_FIRST + 0, consoleState.ioPanel), kDark);
}

// 0xDF is 1 101 1111: DI1 on, model 5, and a low nibble of 15 for unit ID 0. The low nibble of
// 0xF5 is 0101, which from bit 0 up reads DI2 on, DI3 off, DI4 on, DI5 off.
TEST_F(IdentificationTest, KV15ShowsTheInputPanelWithFiveLampsAndNoOutputQuery) {
    ScriptedUnit unit;
    ConnectAndIdentify(unit, {0xDF, 0xF5}); // DI1 on; DI2 and DI4 on, bits 4-7 ignored
    EXPECT_EQ(Text(IDC_UNIT_ID), "0");
    EXPECT_EQ(Text(IDC_MODEL_NAME), "KV-15");
    EXPECT_EQ(ListEntries(IDC_PULSE_INPUT), (QStringList{"DI1", "DI2", "DI3", "DI4", "DI5"}));
    EXPECT_EQ(HexBytes(Sent(unit)), "E4");
    const int expected[] = {1, 1, 0, 1, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(consoleState.diLit[i], expected[i]) << i;
        EXPECT_EQ(CentreColour(IDC_DI_LAMP_FIRST + i, consoleState.inputPanel), expected[i] ? kLit : kDark) << i;
    }
    EXPECT_TRUE(PanelVisible(consoleState.inputPanel));
    EXPECT_FALSE(PanelVisible(consoleState.ioPanel));
}

TEST_F(IdentificationTest, AModelWithoutPulseModeIsRefusedWithItsMessage) {
    ScriptedUnit unit;
    ConnectTo(unit);
    unit.Send({0x1A, 0x00});
    ASSERT_TRUE(WaitFor([&] { return !messageBoxes.empty(); }));
    EXPECT_EQ(messageBoxes[0].text, "該当の機種はパルスモード機能に対応していません。");
    EXPECT_EQ(messageBoxes[0].caption, "Error"); // no caption of its own
    EXPECT_EQ(messageBoxes[0].icon, QMessageBox::Information);
    // 55 55 is the identification request; a refused model gets neither E0 nor E4 after it.
    EXPECT_EQ(HexBytes(Sent(unit)), "55 55");
    EXPECT_EQ(consoleState.unitSocket, 0u);
    EXPECT_EQ(Text(IDC_UNIT_ID), "");
    EXPECT_EQ(Text(IDC_MODEL_NAME), "");
    EXPECT_EQ(Text(IDC_CONNECT), "Connect");
    EXPECT_TRUE(Enabled(IDC_CONNECT));
    EXPECT_EQ(consoleState.modelCode, -1);
}

// 0x70 and 0x7F share model bits 7 and differ only in the low nibble, unit IDs 15 and 0, so the
// refusal must hang on the model, not on the ID.
TEST_F(IdentificationTest, ModelSevenClosesTheConnectionWithoutAWord) {
    for (std::uint8_t firstByte : {0x70, 0x7F}) {
        ScriptedUnit unit;
        ConnectTo(unit);
        unit.Send({firstByte, 0x00});
        EXPECT_EQ(HexBytes(Sent(unit)), "55 55") << int(firstByte);
        EXPECT_EQ(consoleState.unitSocket, 0u);
        EXPECT_EQ(Text(IDC_UNIT_ID), "");
        EXPECT_EQ(Text(IDC_CONNECT), "Connect");
        EXPECT_TRUE(messageBoxes.empty());
    }
}

TEST_F(IdentificationTest, TheSameModelAgainRefreshesIdAndLampsOnly) {
    ScriptedUnit unit;
    ConnectAndIdentify(unit, {0x0E, 0x03});
    Sent(unit);
    unit.Send({0xE4, 0x00}); // pulse mode ON opens the set-up group
    Settle(unit);
    ASSERT_TRUE(Enabled(IDC_SETUP_RECEIVE));
    // Reading what was sent also clears it, so the E4 expected after the second identification
    // can't be a leftover from before.
    Sent(unit);
    // A first identification selects entry 0, so if the repeated one filled the list anew, entry 2
    // would be lost and the check below would show it.
    Select(IDC_PULSE_INPUT, 2);
    PaintCounter counter;
    QWidget* lamp1 = Control(IDC_DI_LAMP_FIRST + 0, consoleState.ioPanel);
    QWidget* lamp2 = Control(IDC_DI_LAMP_FIRST + 1, consoleState.ioPanel);
    lamp1->installEventFilter(&counter);
    lamp2->installEventFilter(&counter);

    unit.Send({0x8D, 0x01}); // same model, unit ID 2, DI1 on, DI2 still on, DI3 off
    Settle(unit);
    EXPECT_EQ(Text(IDC_UNIT_ID), "2");
    EXPECT_EQ(Text(IDC_MODEL_NAME), "KV-10");
    EXPECT_EQ(HexBytes(Sent(unit)), "E4");
    EXPECT_EQ(Selection(IDC_PULSE_INPUT), 2);
    EXPECT_TRUE(Enabled(IDC_SETUP_RECEIVE));
    EXPECT_EQ(consoleState.diLit[0], 1);
    EXPECT_EQ(consoleState.diLit[1], 1);
    EXPECT_EQ(consoleState.diLit[2], 0);
    EXPECT_GE(counter.paints, 1);

    // Nothing changed: no lamp is repainted.
    lamp1->removeEventFilter(&counter);
    // From here the counter hears lamp2 alone. Zeroing it drops the paints of the first 8D 01, so
    // the count below belongs to the repeated one.
    counter.paints = 0;
    unit.Send({0x8D, 0x01});
    Settle(unit);
    EXPECT_EQ(counter.paints, 0);
    lamp2->removeEventFilter(&counter);
}

// 0x8E differs from 0x0E in the top bit alone, DI1 going from off to on. The first byte must
// change nothing by itself: diLit[0] keeps its 0 even after the connection is lost.
TEST_F(IdentificationTest, AFailedSecondByteLeavesTheLampsAndSendsNoE4) {
    ScriptedUnit unit;
    ConnectAndIdentify(unit, {0x0E, 0x03});
    Sent(unit);
    unit.Send({0x8E}); // DI1 would light up, but the second byte never comes
    Settle(unit);
    EXPECT_EQ(HexBytes(Sent(unit)), "");
    unit.Close();
    ASSERT_TRUE(WaitFor([&] { return !messageBoxes.empty(); }));
    EXPECT_EQ(messageBoxes[0].caption, "Connection lost.");
    EXPECT_EQ(consoleState.diLit[0], 0);
}
