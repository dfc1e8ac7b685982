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

    ScriptedUnit unit;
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
        {IDC_CONNECT, nullptr, Button, "Disconnect", nullptr, "Connected to KV-10, unit ID 1"},
        {IDC_UNIT_ID, nullptr, EditableText, "Unit ID", "1", ""},
        {IDC_MODEL_NAME, nullptr, EditableText, "Model ID", "KV-10", ""},
        {IDC_PULSE_MODE_SWITCH, nullptr, CheckBox, "Pulse mode", nullptr, "Switches pulse mode on and off"},
        {IDC_PULSE_INPUT, nullptr, ComboBox, "Pulse Input DI", "DI1", ""},
        {IDC_EDGE, nullptr, ComboBox, "Edge", "UP", ""},
        {IDC_MEASUREMENT_TIME, nullptr, ComboBox, "Measurement time", " 0.1 sec", ""},
        {IDC_CHATTERING, nullptr, ComboBox, "Chattering", "off", ""},
        {IDC_SETUP_RECEIVE, nullptr, Button, "Receive ", nullptr, "Read the set-up"},
        {IDC_SETUP_SEND, nullptr, Button, "Send", nullptr, "Write the set-up"},
        {IDC_COUNT_AUTO, nullptr, CheckBox, "Auto", nullptr, ""},
        {IDC_COUNT_INTERVAL, nullptr, EditableText, "Interval", "1", "in seconds"},
        {IDC_COUNT_RECEIVE, nullptr, Button, "Receive ", nullptr, "Read the pulse count"},
        {IDC_COUNT, nullptr, EditableText, "Pulse Count", nullptr, ""},
        {IDC_PANEL_RECEIVE, panel, Button, "Receive", nullptr, "Read the inputs"},
        {IDC_INPUT_POLL_AUTO, panel, CheckBox, "DI Auto", nullptr, ""},
        {IDC_INPUT_POLL_INTERVAL, panel, EditableText, "DI Interval", "1", "in tenths of a second"},
        {IDC_DI_LAMP_FIRST + 0, panel, CheckBox, "DI1", nullptr, ""},
        {IDC_DI_LAMP_FIRST + 1, panel, CheckBox, "DI2", nullptr, ""},
        {IDC_DI_LAMP_FIRST + 2, panel, CheckBox, "DI3", nullptr, ""},
        {IDC_DO_LAMP_FIRST + 0, panel, CheckBox, "DO1", nullptr, ""},
        {IDC_DO_LAMP_FIRST + 1, panel, CheckBox, "DO2", nullptr, ""},
        {IDC_DO_LAMP_FIRST + 2, panel, CheckBox, "DO3", nullptr, ""},
        {IDC_DO1_SEND, panel, CheckBox, "Output DO1", nullptr, "Send: toggles DO1"},
        {IDC_DO2_SEND, panel, CheckBox, "Output DO2", nullptr, "Send: toggles DO2"},
        {IDC_DO3_SEND, panel, CheckBox, "Output DO3", nullptr, "Send: toggles DO3"},
        {IDC_DO1_AUTO, panel, CheckBox, "DO1 Auto", nullptr, ""},
        {IDC_DO3_AUTO, panel, CheckBox, "DO3 Auto", nullptr, ""},
        {IDC_DO2_INTERVAL, panel, EditableText, "DO2 Interval", "1", "in tenths of a second"},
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
    auto on = [&](int id) {
        return QAccessible::queryAccessibleInterface(Control(id, panel))->state().checked != 0;
    };
    auto readOnly = [&](int id) {
        return QAccessible::queryAccessibleInterface(Control(id, panel))->state().readOnly != 0;
    };
    ASSERT_FALSE(on(IDC_DI_LAMP_FIRST + 0));
    ASSERT_TRUE(on(IDC_DI_LAMP_FIRST + 2));
    ASSERT_TRUE(on(IDC_DO_LAMP_FIRST + 0));
    ASSERT_TRUE(on(IDC_DO1_SEND)); // DO1's Send is DO1 to a reader
    EXPECT_TRUE(readOnly(IDC_DO_LAMP_FIRST + 0));
    EXPECT_FALSE(readOnly(IDC_DO1_SEND));

    unit.Send({0x8D, 0x01}); // the same model again: DI1 on, DI3 off
    unit.Send({0xE0, 0x00}); // DO1 off
    Settle(unit);
    EXPECT_TRUE(on(IDC_DI_LAMP_FIRST + 0));
    EXPECT_FALSE(on(IDC_DI_LAMP_FIRST + 2));
    EXPECT_FALSE(on(IDC_DO_LAMP_FIRST + 0));
    EXPECT_FALSE(on(IDC_DO1_SEND));
}

// The main window is a window named by its caption, as a reader asks for
// the title; Qt would make a plain widget of its own a filler.
TEST_F(AccessibilityTest, TheMainWindowIsAWindowNamedByItsCaption) {
    ConnectKV10();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(reinterpret_cast<QWidget*>(Main()));
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Korrin V1.01");
}

// A closed list's entry is its text, selected while it has the focus, and a
// new entry reaches readers as that text replaced.
TEST_F(AccessibilityTest, AListsEntryIsItsText) {
    ConnectKV10();
    QWidget* edge = Control(IDC_EDGE, nullptr);
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(edge)->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(0, text->characterCount()), "UP");
}
