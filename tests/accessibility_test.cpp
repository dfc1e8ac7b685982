// What a screen reader is told of the connected console, read through Qt's
// accessibility interface as the platform's bridge reads it.
#include "tests/console_fixture.h"

#include "resources/resource_ids.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QStringList>
#include <QWidget>

namespace {

struct Described {
    QAccessible::Role role;
    QString name;
    QString value;
    QString description;
};

Described Describe(QWidget* control) {
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(control);
    return {reader->role(), reader->text(QAccessible::Name), reader->text(QAccessible::Value),
            reader->text(QAccessible::Description)};
}

// The names of the groups under an interface, depth first.
void CollectGroups(QAccessibleInterface* reader, QStringList& groups) {
    for (int i = 0; i < reader->childCount(); ++i) {
        QAccessibleInterface* child = reader->child(i);
        if (child->state().invisible)
            continue; // the panel of the other models
        if (child->role() == QAccessible::Grouping)
            groups << child->text(QAccessible::Name);
        CollectGroups(child, groups);
    }
}

} // namespace

class AccessibilityTest : public ConsoleTest {
protected:
    // A KV-10 with DI2 and DI3 on, and DO1 on.
    void ConnectKV10() {
        ConnectAndIdentify(unit, {0x0E, 0x03});
        unit.Send({0xE0, 0x01});
        Settle(unit);
    }
    Described Of(int id, HWND window = nullptr) const { return Describe(Control(id, window)); }

    FakeUnit unit;
};

TEST_F(AccessibilityTest, EveryControlIsNamedAsTheOperatorReadsIt) {
    ConnectKV10();
    HWND panel = consoleState.ioPanel;
    using enum QAccessible::Role;
    struct Expected {
        int id;
        HWND window;
        QAccessible::Role role;
        const char* name;
        const char* value;
        const char* description;
    };
    const Expected rows[] = {
        {IDC_ADDRESS, nullptr, EditableText, "IP Address", "127.0.0.1", ""},
        {IDC_PORT, nullptr, EditableText, "Port", nullptr, ""},
        {IDC_CONNECT, nullptr, Button, "Disconnect", nullptr, ""},
        {IDC_UNIT_ID, nullptr, EditableText, "Unit ID", "1", ""},
        {IDC_MODEL_NAME, nullptr, EditableText, "Model ID", "KV-10", ""},
        {IDC_PULSE_MODE_SWITCH, nullptr, Button, "ON/OFF", nullptr, ""},
        {IDC_PULSE_INPUT, nullptr, ComboBox, "Pulse Input DI", "DI1", ""},
        {IDC_EDGE, nullptr, ComboBox, "Edge", "UP", ""},
        {IDC_MEASUREMENT_TIME, nullptr, ComboBox, "Measurement time", " 0.1 sec", ""},
        {IDC_CHATTERING, nullptr, ComboBox, "Chattering", "off", ""},
        {IDC_SETUP_RECEIVE, nullptr, Button, "Receive ", nullptr, "Read the set-up"},
        {IDC_SETUP_SEND, nullptr, Button, "Send", nullptr, "Write the set-up"},
        {IDC_COUNT_AUTO, nullptr, CheckBox, "Auto", nullptr, ""},
        {IDC_COUNT_INTERVAL, nullptr, EditableText, "Interval", "1", "sec"},
        {IDC_COUNT_RECEIVE, nullptr, Button, "Receive ", nullptr, "Read the pulse count"},
        {IDC_COUNT, nullptr, EditableText, "Pulse Count", nullptr, ""},
        {IDC_PANEL_RECEIVE, panel, Button, "Receive", nullptr, "Read the inputs"},
        {IDC_INPUT_POLL_AUTO, panel, CheckBox, "DI Auto", nullptr, ""},
        {IDC_INPUT_POLL_INTERVAL, panel, EditableText, "DI Interval x100msec", "1", ""},
        {IDC_DI_LAMP_FIRST + 0, panel, EditableText, "DI1", "", "off"},
        {IDC_DI_LAMP_FIRST + 1, panel, EditableText, "DI2", "", "on"},
        {IDC_DI_LAMP_FIRST + 2, panel, EditableText, "DI3", "", "on"},
        {IDC_DO_LAMP_FIRST + 0, panel, EditableText, "DO1", "", "on"},
        {IDC_DO_LAMP_FIRST + 1, panel, EditableText, "DO2", "", "off"},
        {IDC_DO_LAMP_FIRST + 2, panel, EditableText, "DO3", "", "off"},
        {IDC_DO1_SEND, panel, Button, "Send", nullptr, "Toggle DO1"},
        {IDC_DO2_SEND, panel, Button, "Send", nullptr, "Toggle DO2"},
        {IDC_DO3_SEND, panel, Button, "Send", nullptr, "Toggle DO3"},
        {IDC_DO1_AUTO, panel, CheckBox, "DO1 Auto", nullptr, ""},
        {IDC_DO3_AUTO, panel, CheckBox, "DO3 Auto", nullptr, ""},
        {IDC_DO2_INTERVAL, panel, EditableText, "DO2 Interval x100msec", "1", ""},
    };
    for (const Expected& row : rows) {
        SCOPED_TRACE(row.name);
        Described seen = Of(row.id, row.window);
        EXPECT_EQ(seen.role, row.role);
        EXPECT_EQ(seen.name, row.name);
        if (row.value != nullptr) {
            EXPECT_EQ(seen.value, row.value);
        }
        EXPECT_EQ(seen.description, row.description);
    }
}

TEST_F(AccessibilityTest, FramesAreNamedGroups) {
    ConnectKV10();
    QStringList groups;
    CollectGroups(QAccessible::queryAccessibleInterface(reinterpret_cast<QWidget*>(Main())), groups);
    EXPECT_EQ(groups, (QStringList{"Set up", "Control Unit", "Pulse Count", "DI", "DO"}));
}

TEST_F(AccessibilityTest, ALampsStateFollowsTheUnit) {
    ConnectKV10();
    HWND panel = consoleState.ioPanel;
    QWidget* di1 = Control(IDC_DI_LAMP_FIRST + 0, panel);
    QWidget* di3 = Control(IDC_DI_LAMP_FIRST + 2, panel);
    QWidget* do1 = Control(IDC_DO_LAMP_FIRST + 0, panel);
    ASSERT_EQ(Describe(di1).description, "off");
    ASSERT_EQ(Describe(di3).description, "on");
    ASSERT_EQ(Describe(do1).description, "on");

    unit.Send({0x8D, 0x01}); // the same model again: DI1 on, DI3 off
    unit.Send({0xE0, 0x00}); // DO1 off
    Settle(unit);
    EXPECT_EQ(Describe(di1).description, "on");
    EXPECT_EQ(Describe(di3).description, "off");
    EXPECT_EQ(Describe(do1).description, "off");
}
