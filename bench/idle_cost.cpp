// The console connected to korrin-sim with every automatic repetition at its
// shortest interval: its CPU time as a share of one core, and how punctually
// its requests reach the unit. A relay between the two stamps each request as
// it passes; its own CPU time is taken out of the console's.
#include "bench/benchmarks.h"
#include "bench/console_driver.h"
#include "bench/relay.h"
#include "console/console_state.h"
#include "platform/platform_runtime.h"
#include "resources/resource_ids.h"
#include "tests/support/simulator_process.h"

#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr auto kMeasured = std::chrono::seconds(10);

struct Series {
    const char* name;
    std::chrono::milliseconds interval;
    std::vector<Clock::time_point> times;
};

void ReportSeries(const Series& series, Clock::time_point from, Clock::time_point to) {
    double longestGap = 0;
    int late = 0, inWindow = 0;
    for (std::size_t i = 1; i < series.times.size(); ++i) {
        if (series.times[i] < from || series.times[i] > to)
            continue;
        ++inWindow;
        double gap = std::chrono::duration<double, std::milli>(series.times[i] - series.times[i - 1]).count();
        longestGap = std::max(longestGap, gap);
        if (gap > 2.0 * static_cast<double>(series.interval.count()))
            ++late;
    }
    std::printf("  %-22s every %5lld ms: %4d requests, longest gap %7.1f ms, late by more than one interval: %d\n",
                series.name, static_cast<long long>(series.interval.count()), inWindow, longestGap, late);
}

} // namespace

void BenchIdleCost() {
    std::printf("Idle cost (%lld s connected to korrin-sim, every repetition at its shortest interval)\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kMeasured).count()));
    SimulatorProcess simulator({});
    if (simulator.Port().empty())
        throw std::runtime_error("korrin-sim did not start");
    std::uint16_t relayPort = 0;
    int listener = ListenOnLoopback(relayPort);
    auto driver = std::make_unique<ConsoleDriver>();
    ConsoleDriver& console = *driver;
    console.Connect(relayPort);
    int consoleEnd = AcceptOne(listener);
    ::close(listener);
    int unitEnd = ConnectToLoopback(static_cast<std::uint16_t>(std::stoi(simulator.Port())));
    Relay relay(consoleEnd, unitEnd);
    RunUntil([&] { return console.Control(IDC_PULSE_MODE_SWITCH)->isEnabled(); });
    console.Click(IDC_PULSE_MODE_SWITCH);
    RunUntil([&] { return console.Control(IDC_COUNT_AUTO)->isEnabled(); });
    constexpr auto panel = ConsoleDriver::Window::Panel;

    console.SetText(IDC_COUNT_INTERVAL, "1");
    console.Click(IDC_COUNT_AUTO);
    console.SetText(IDC_INPUT_POLL_INTERVAL, "1", panel);
    console.Click(IDC_INPUT_POLL_AUTO, panel);
    // The three toggles a third of an interval apart, so that each request
    // can be told from the others by the one output it changes.
    for (int j = 0; j < 3; ++j) {
        console.SetText(IDC_DO1_INTERVAL + j, "1", panel);
        console.Click(IDC_DO1_AUTO + j, panel);
        RunFor(std::chrono::milliseconds(33));
    }
    RunFor(std::chrono::milliseconds(500));

    Clock::time_point from = Clock::now();
    double processFrom = ProcessCpuSeconds(), relayFrom = relay.CpuSeconds();
    long long operationsFrom = platform::WindowOperationsCarriedOut();
    RunFor(kMeasured);
    double processTo = ProcessCpuSeconds(), relayTo = relay.CpuSeconds();
    long long operations = platform::WindowOperationsCarriedOut() - operationsFrom;
    Clock::time_point to = Clock::now();

    driver.reset(); // the relay ends when the console closes
    std::vector<StampedRequest> requests = relay.Finish();
    ::close(consoleEnd);
    ::close(unitEnd);

    double wall = std::chrono::duration<double>(to - from).count();
    double consoleCpu = (processTo - processFrom) - (relayTo - relayFrom);
    std::printf("  console CPU time %.3f s in %.1f s: %.2f%% of one core (relay's %.3f s taken out)\n", consoleCpu,
                wall, 100 * consoleCpu / wall, relayTo - relayFrom);
    // Comparable between machines: what each window operation cost, all
    // else (timers, sockets, the event loop) included.
    std::printf("  %lld window operations: %.1f us CPU per window operation\n", operations,
                consoleCpu * 1e6 / static_cast<double>(std::max(operations, 1LL)));

    Series count{"count (F5 04)", std::chrono::milliseconds(1000), {}};
    Series identification{"identification (55 55)", std::chrono::milliseconds(100), {}};
    Series outputs[3] = {{"toggle DO1 (F0)", std::chrono::milliseconds(100), {}},
                         {"toggle DO2 (F0)", std::chrono::milliseconds(100), {}},
                         {"toggle DO3 (F0)", std::chrono::milliseconds(100), {}}};
    std::uint8_t outputState = 0;
    int unattributed = 0;
    for (const StampedRequest& request : requests) {
        if (request.bytes == Bytes{0xF5, 0x04})
            count.times.push_back(request.time);
        else if (request.bytes == Bytes{0x55, 0x55})
            identification.times.push_back(request.time);
        else if (request.bytes[0] == 0xF0) {
            int changed = request.bytes[1] ^ outputState;
            outputState = request.bytes[1];
            if (changed == 1 || changed == 2 || changed == 4)
                outputs[changed / 2].times.push_back(request.time);
            else
                ++unattributed;
        }
    }
    for (const Series* series : {&count, &identification, &outputs[0], &outputs[1], &outputs[2]})
        ReportSeries(*series, from, to);
    if (unattributed > 0)
        std::printf("  output writes that changed other than one output: %d\n", unattributed);
}
