// Process start to the main window shown on the X display, and peak resident
// memory once it is shown, for korrin and for a minimal Qt dialog program of
// the same build. The window counts as shown when the X server maps it.
#include "bench/benchmarks.h"
#include "bench/process_usage.h"
#include "bench/statistics.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 10;
// Time for the first paint and whatever the program does right after it.
constexpr auto kSettle = std::chrono::milliseconds(500);

struct StartUp {
    double milliseconds;
    double peakMegabytes;
};

class Display {
public:
    Display() {
        int screenNumber = 0;
        connection_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection_))
            throw std::runtime_error("no X display (run under xvfb-run)");
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&screens);
        std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screens.data->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~Display() { xcb_disconnect(connection_); }

    // Waits for a top-level window to be mapped.
    Clock::time_point NextMap() {
        auto deadline = Clock::now() + std::chrono::seconds(60);
        pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                              !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
                std::free(event);
                if (mapped)
                    return Clock::now();
            }
            ::poll(&readable, 1, 100);
        }
        throw std::runtime_error("no window was shown");
    }

private:
    xcb_connection_t* connection_;
};

// The environment for the programs started: the real X display.
std::vector<char*> XcbEnvironment(std::vector<std::string>& storage) {
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "QT_QPA_PLATFORM=", 16) != 0)
            storage.emplace_back(*entry);
    storage.emplace_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> pointers;
    for (std::string& entry : storage)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

StartUp Run(Display& display, const char* program) {
    std::vector<std::string> storage;
    std::vector<char*> environment = XcbEnvironment(storage);
    char* argv[] = {const_cast<char*>(program), nullptr};
    Clock::time_point start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(program, argv, environment.data());
        ::_exit(127);
    }
    Clock::time_point shown = display.NextMap();
    std::this_thread::sleep_for(kSettle);
    StartUp result{std::chrono::duration<double, std::milli>(shown - start).count(), PeakMegabytesOf(pid)};
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return result;
}

} // namespace

void BenchStartUp() {
    std::printf("Start-up and memory (median of %d runs each, alternating, on the X display)\n", kRuns);
    Display display;
    Run(display, KORRIN_PATH); // a first run fills the caches of the fonts
    Run(display, MINIMAL_DIALOG_PATH);
    std::vector<double> korrinTimes, korrinMemory, minimalTimes, minimalMemory;
    for (int i = 0; i < kRuns; ++i) {
        StartUp korrin = Run(display, KORRIN_PATH);
        StartUp minimal = Run(display, MINIMAL_DIALOG_PATH);
        korrinTimes.push_back(korrin.milliseconds);
        korrinMemory.push_back(korrin.peakMegabytes);
        minimalTimes.push_back(minimal.milliseconds);
        minimalMemory.push_back(minimal.peakMegabytes);
    }
    double kt = Percentile(korrinTimes, 0.5), mt = Percentile(minimalTimes, 0.5);
    double km = Percentile(korrinMemory, 0.5), mm = Percentile(minimalMemory, 0.5);
    std::printf("  start to window shown  korrin %7.1f ms   minimal dialog %7.1f ms   ratio %.2f\n", kt, mt, kt / mt);
    std::printf("  peak resident memory   korrin %7.1f MiB  minimal dialog %7.1f MiB  ratio %.2f\n", km, mm, km / mm);
}
