// What a screen reader gets over the Linux accessibility bus (AT-SPI): the
// console runs as a process of its own on a virtual display, with a private
// session bus and the accessibility bus started for the test
// (tests/run_on_reader_bus.sh), beside a simulated unit. The test reads it as
// a reader does, with libatspi, and drives it through the same bus.
#include "tests/support/simulator_process.h"

#include <gtest/gtest.h>

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

std::string Owned(gchar* text) {
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}
std::string NameOf(AtspiAccessible* object) { return Owned(atspi_accessible_get_name(object, nullptr)); }
std::string RoleOf(AtspiAccessible* object) { return Owned(atspi_accessible_get_role_name(object, nullptr)); }
std::string DescriptionOf(AtspiAccessible* object) {
    return Owned(atspi_accessible_get_description(object, nullptr));
}

bool Showing(AtspiAccessible* object) {
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    bool showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    g_object_unref(states);
    return showing;
}

// Lets the bus deliver what is waiting, until the condition holds or a
// generous deadline passes.
bool WaitFor(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The showing objects of that name and role under the root, depth first.
void FindAll(AtspiAccessible* root, const std::string& name, const std::string& role,
             std::vector<AtspiAccessible*>& found) {
    int count = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, nullptr);
        if (child == nullptr || !Showing(child))
            continue; // the panel of the other models, say
        if (NameOf(child) == name && RoleOf(child) == role)
            found.push_back(child);
        FindAll(child, name, role, found);
    }
}

AtspiAccessible* Find(AtspiAccessible* root, const std::string& name, const std::string& role) {
    std::vector<AtspiAccessible*> found;
    FindAll(root, name, role, found);
    return found.empty() ? nullptr : found.front();
}

class ConsoleProcess {
public:
    ConsoleProcess() {
        std::vector<char*> argv = {const_cast<char*>(KORRIN_PATH), nullptr};
        posix_spawn(&pid_, KORRIN_PATH, nullptr, nullptr, argv.data(), environ);
    }
    ~ConsoleProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

bool Checked(AtspiAccessible* object) {
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    bool checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
    g_object_unref(states);
    return checked;
}

// What a reader is told, with the payload it gets: the new state for a
// change of state, the new text for text put in, and for a change of
// description what the event carries, which Qt 6.4 makes the object itself.
std::vector<std::string> told;

void Record(AtspiEvent* event, void*) {
    std::string type = event->type;
    std::string said = type + " " + NameOf(event->source) + ": ";
    if (type.rfind("object:state-changed:", 0) == 0)
        said += std::to_string(event->detail1); // the state is in the detail; any_data is the object
    else if (G_VALUE_HOLDS_STRING(&event->any_data))
        said += g_value_get_string(&event->any_data) != nullptr ? g_value_get_string(&event->any_data) : "";
    else if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE))
        said += "(an object)";
    else
        said += std::to_string(event->detail1);
    told.push_back(said);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

long Count(const std::string& said) { return std::count(told.begin(), told.end(), said); }

::testing::AssertionResult Told(const std::string& said) {
    if (WaitFor([&] { return Count(said) > 0; }))
        return ::testing::AssertionSuccess();
    std::string all;
    for (const std::string& each : told)
        all += "\n  " + each;
    return ::testing::AssertionFailure() << "never told; told:" << all;
}

constexpr const char* kEvents[] = {"object:state-changed:checked", "object:text-changed:insert",
                                   "object:property-change:accessible-description"};

} // namespace

TEST(ReaderBusTest, AReaderHearsTheConsolesNamesAndFollowsItsStates) {
    SimulatorProcess unit({"--inputs", "2", "--rate", "0"}); // DI2 on, DI1 steady off
    ASSERT_FALSE(unit.Port().empty());
    ConsoleProcess console;
    ASSERT_EQ(atspi_init(), 0);
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* application = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        application = Find(desktop, "korrin", "application");
        return application != nullptr && Find(application, "Connect", "push button") != nullptr;
    })) << "the console never showed on the bus";
    atspi_accessible_set_cache_mask(application, ATSPI_CACHE_NONE);
    AtspiEventListener* listener = atspi_event_listener_new(Record, nullptr, nullptr);
    for (const char* event : kEvents)
        ASSERT_TRUE(atspi_event_listener_register(listener, event, nullptr));

    // The main window is a frame named by its caption.
    EXPECT_NE(Find(application, "Korrin V1.01", "frame"), nullptr);

    // The operator's connect, over the bus.
    AtspiAccessible* address = Find(application, "IP Address", "text");
    AtspiAccessible* port = Find(application, "Port", "text");
    ASSERT_NE(address, nullptr);
    ASSERT_NE(port, nullptr);
    atspi_editable_text_set_text_contents(atspi_accessible_get_editable_text_iface(address), "127.0.0.1", nullptr);
    atspi_editable_text_set_text_contents(atspi_accessible_get_editable_text_iface(port), unit.Port().c_str(),
                                          nullptr);
    atspi_action_do_action(atspi_accessible_get_action_iface(Find(application, "Connect", "push button")), 0,
                           nullptr);
    AtspiAccessible* di2 = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        di2 = Find(application, "DI2", "check box");
        return di2 != nullptr && Checked(di2);
    })) << "no lamp DI2, on";
    AtspiAccessible* disconnect = Find(application, "Disconnect", "push button");
    ASSERT_NE(disconnect, nullptr);
    EXPECT_EQ(DescriptionOf(disconnect), "Connected to KV-10, unit ID 1");

    struct Expected {
        const char* name;
        const char* role;
        const char* description;
    };
    const Expected seen[] = {
        {"Set up", "panel", ""},
        {"Control Unit", "panel", ""},
        {"Pulse Count", "panel", ""},
        {"DI", "panel", ""},
        {"DO", "panel", ""},
        {"Pulse Input DI", "combo box", ""},
        {"Edge", "combo box", ""},
        {"Measurement time", "combo box", ""},
        {"Chattering", "combo box", ""},
        {"Pulse Count", "text", ""},
        {"Interval", "text", "in seconds"},
        {"Pulse mode", "check box", "Switches pulse mode on and off"},
        {"Continuous measurement", "check box", "Starts and stops continuous measurement"},
        {"DI Auto", "check box", ""},
        {"DI Interval", "text", "in tenths of a second"},
        {"DI1", "check box", ""},
        {"DO1", "check box", ""},
        {"Output DO1", "check box", "Send: toggles DO1"},
        {"DO1 Auto", "check box", ""},
        {"DO1 Interval", "text", "in tenths of a second"},
    };
    for (const Expected& control : seen) {
        SCOPED_TRACE(control.name);
        AtspiAccessible* found = Find(application, control.name, control.role);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(DescriptionOf(found), control.description);
    }
    // A list's entry is its text, and a reader got it as text put in.
    AtspiAccessible* edge = Find(application, "Edge", "combo box");
    EXPECT_EQ(Owned(atspi_text_get_text(atspi_accessible_get_text_iface(edge), 0, -1, nullptr)), "UP");
    EXPECT_TRUE(Told("object:text-changed:insert Pulse Input DI: DI1"));

    // Pressing DO1's Send lights DO1: a reader is told, once each, that the
    // lamp and the button are now checked, with the state itself.
    AtspiAccessible* do1 = Find(application, "DO1", "check box");
    AtspiAccessible* toggleDo1 = Find(application, "Output DO1", "check box");
    ASSERT_NE(toggleDo1, nullptr);
    EXPECT_FALSE(Checked(do1));
    told.clear();
    atspi_action_do_action(atspi_accessible_get_action_iface(toggleDo1), 0, nullptr);
    EXPECT_TRUE(WaitFor([&] { return Checked(do1) && Checked(toggleDo1); }));
    EXPECT_TRUE(Told("object:state-changed:checked DO1: 1"));
    EXPECT_TRUE(Told("object:state-changed:checked Output DO1: 1"));
    EXPECT_EQ(Count("object:state-changed:checked DO1: 1"), 1);
    EXPECT_EQ(Count("object:state-changed:checked Output DO1: 1"), 1);

    // The pulse mode switch is the mode: checked once the unit says it is on.
    atspi_action_do_action(atspi_accessible_get_action_iface(Find(application, "Pulse mode", "check box")), 0,
                           nullptr);
    EXPECT_TRUE(Told("object:state-changed:checked Pulse mode: 1"));
    // Nothing the operator follows comes as a description changed: a reader
    // would get the object, not the text.
    for (const std::string& said : told)
        EXPECT_EQ(said.find("accessible-description"), std::string::npos) << said;

    for (const char* event : kEvents)
        atspi_event_listener_deregister(listener, event, nullptr);
    g_object_unref(listener);
}
