// What a screen reader gets over the Linux accessibility bus (AT-SPI): the
// console runs as a process of its own on a virtual display, with a private
// session bus and the accessibility bus started for the test
// (tests/run_on_reader_bus.sh), beside a simulated unit. The test reads it as
// a reader does, with libatspi, and drives it through the same bus.
#include "tests/simulator_process.h"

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

std::vector<std::string> descriptionsTold;

void RecordDescription(AtspiEvent* event, void*) {
    descriptionsTold.push_back(NameOf(event->source) + ": " + DescriptionOf(event->source));
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

} // namespace

TEST(ReaderBusTest, AReaderHearsTheConsolesNamesAndFollowsALamp) {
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
        di2 = Find(application, "DI2", "text");
        return di2 != nullptr && DescriptionOf(di2) == "on";
    })) << "no lamp DI2, on";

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
        {"Interval", "text", "sec"},
        {"DI Auto", "check box", ""},
        {"DI Interval x100msec", "text", ""},
        {"DI1", "text", "off"},
        {"DO1", "text", "off"},
        {"DO1 Auto", "check box", ""},
        {"DO1 Interval x100msec", "text", ""},
    };
    for (const Expected& control : seen) {
        SCOPED_TRACE(control.name);
        AtspiAccessible* found = Find(application, control.name, control.role);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(DescriptionOf(found), control.description);
    }

    // DO1's Send button, told apart from the others by its description;
    // pressing it lights DO1, and a reader following the lamp is told once.
    std::vector<AtspiAccessible*> sends;
    FindAll(application, "Send", "push button", sends);
    std::vector<std::string> sendDescriptions;
    AtspiAccessible* toggleDo1 = nullptr;
    for (AtspiAccessible* send : sends) {
        sendDescriptions.push_back(DescriptionOf(send));
        if (sendDescriptions.back() == "Toggle DO1")
            toggleDo1 = send;
    }
    EXPECT_EQ(sendDescriptions, (std::vector<std::string>{"Write the set-up", "Toggle DO1", "Toggle DO2", "Toggle DO3"}));
    ASSERT_NE(toggleDo1, nullptr);
    AtspiEventListener* listener = atspi_event_listener_new(RecordDescription, nullptr, nullptr);
    ASSERT_TRUE(atspi_event_listener_register(listener, "object:property-change:accessible-description", nullptr));
    atspi_action_do_action(atspi_accessible_get_action_iface(toggleDo1), 0, nullptr);
    AtspiAccessible* do1 = Find(application, "DO1", "text");
    EXPECT_TRUE(WaitFor([&] { return DescriptionOf(do1) == "on"; }));
    EXPECT_TRUE(WaitFor([] {
        return std::count(descriptionsTold.begin(), descriptionsTold.end(), "DO1: on") > 0;
    }));
    EXPECT_EQ(std::count(descriptionsTold.begin(), descriptionsTold.end(), "DO1: on"), 1);
    atspi_event_listener_deregister(listener, "object:property-change:accessible-description", nullptr);
    g_object_unref(listener);
}
