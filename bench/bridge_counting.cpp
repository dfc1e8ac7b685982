// korrin-bridge counting the units of korrin-sim --units at 1 s: 1,000 units
// without and then with MQTT to a local mosquitto, then 10,000 units without:
// late readings, its CPU time per reading beside korrin-cli's per reading on
// the same units in the same run, its peak memory, what the ledger grows by
// per unit and day, and at 10,000 what the next limits are: the thread's
// busy share, the descriptors it holds, a commit's cost per reading.
#include "bench/benchmarks.h"
#include "bench/bridge_figures.h"
#include "bench/process_usage.h"
#include "bridge/ledger.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/mqtt_watch.h"
#include "tests/support/server_process.h"
#include "tests/support/temporary_folder.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

constexpr int kUnits = 1000;
constexpr int kManyUnits = 10000;
constexpr double kInterval = 1;
constexpr auto kWarmUp = std::chrono::seconds(10);
constexpr auto kRun = std::chrono::seconds(60);
constexpr int kCliSeconds = 30;
// Commits timed in a ledger of the bench's own, each of every unit's reading.
constexpr int kTimedCommits = 20;

// Bytes per row of the minutes' totals, as the pages of that table hold them.
double BytesPerMinuteRow(const std::string& ledger) {
    sqlite3* db = nullptr;
    double bytes = 0, rows = 1;
    if (sqlite3_open_v2(ledger.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT (SELECT sum(pgsize) FROM dbstat WHERE name = 'minute'), "
                                   "(SELECT count(*) FROM minute)", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            bytes = sqlite3_column_double(statement, 0);
            rows = std::max(1.0, sqlite3_column_double(statement, 1));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return bytes / rows;
}

// One run of the bridge over every unit; mqtt, when given, is its [mqtt]
// table. Returns its CPU time per reading.
double RunBridge(const std::vector<std::string>& units, const std::string& mqtt,
                 const std::function<long long()>& published) {
    TemporaryFolder folder;
    std::string config = "ledger = \"" + folder.Path() + "/ledger.sqlite\"\nmetrics_listen = \"127.0.0.1:0\"\n" + mqtt;
    for (const std::string& unit : units)
        config += "[[unit]]\naddress = \"" + unit + "\"\n";
    ServerProcess bridge({KORRIN_BRIDGE_PATH, "--config", folder.Write("bridge.toml", config)});
    const unsigned short port = static_cast<unsigned short>(std::stoi(bridge.Port()));
    std::this_thread::sleep_for(kWarmUp); // every unit taken over
    const double cpuBefore = CpuSecondsOf(bridge.Pid());
    const double readingsBefore = Sum(port, "korrin_readings_total").sum;
    const double lateBefore = Sum(port, "korrin_late_readings_total").sum;
    const long long publishedBefore = published();
    const auto runStarted = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kRun);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStarted).count();
    const double cpu = CpuSecondsOf(bridge.Pid()) - cpuBefore;
    const double readings = Sum(port, "korrin_readings_total").sum - readingsBefore;
    const double late = Sum(port, "korrin_late_readings_total").sum - lateBefore;
    const long long totals = published() - publishedBefore;
    const Summed lateness = Sum(port, "korrin_reading_lateness_seconds");
    const Summed up = Sum(port, "korrin_up");
    const double peak = PeakMegabytesOf(bridge.Pid());
    const std::filesystem::directory_iterator held("/proc/" + std::to_string(bridge.Pid()) + "/fd");
    const auto descriptors = std::distance(held, std::filesystem::directory_iterator());
    bridge.Stop();
    const double perReading = cpu / std::max(readings, 1.0);
    const double rowBytes = BytesPerMinuteRow(folder.Path() + "/ledger.sqlite");
    std::printf("%s\n", mqtt.empty() ? "without MQTT" : "with MQTT to a local mosquitto");
    std::printf("  %.0f readings in %lld s, %.0f of %d units up, late readings %.0f, last lateness at most %.1f ms\n",
                readings, static_cast<long long>(kRun.count()), up.sum, static_cast<int>(units.size()), late,
                lateness.largest * 1e3);
    if (!mqtt.empty())
        std::printf("  %lld totals received by a subscriber\n", totals);
    std::printf("  CPU per reading %.1f us  peak memory %.1f MB\n", perReading * 1e6, peak);
    std::printf("  busy %.1f%% of one core, %ld descriptors open\n", cpu / wall * 100, static_cast<long>(descriptors));
    std::printf("  ledger: %.0f bytes a minute's row, %.1f kB per unit and day of history\n", rowBytes,
                rowBytes * 1440 / 1024);
    return perReading;
}

// A commit of every unit's reading in one transaction, as the readings of
// one moment share one, in a ledger of the bench's own: its time per reading,
// durable (on disk, as one a second is) and not.
void TimeCommits(int units) {
    TemporaryFolder folder;
    Ledger ledger(folder.Path() + "/ledger.sqlite", Ledger::Use::Keep);
    std::vector<LedgerEntry> entries(static_cast<std::size_t>(units));
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int i = 0; i < units; ++i) { // addresses only: nothing is read there
        entries[static_cast<std::size_t>(i)].address = "127.0.0.1:" + std::to_string(20000 + i);
        entries[static_cast<std::size_t>(i)].record.epoch = 1;
    }
    double seconds[2] = {0, 0};
    for (int commit = 0; commit < 2 * kTimedCommits; ++commit) {
        for (LedgerEntry& entry : entries) {
            entry.record.total += 25;
            entry.record.readAt = now + commit;
        }
        const bool durable = commit % 2 == 1;
        const auto started = std::chrono::steady_clock::now();
        ledger.Save(entries, durable);
        seconds[durable] += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    std::printf("  a commit of %d readings in a ledger of its own: %.2f us a reading, %.2f us on disk\n", units,
                seconds[0] / (kTimedCommits * units) * 1e6, seconds[1] / (kTimedCommits * units) * 1e6);
}

} // namespace

void BenchBridge() {
    std::printf("korrin-bridge counting %d units of one korrin-sim --units at %g s\n", kUnits, kInterval);
    {
        SimulatedUnits units(kUnits);
        // korrin-cli before the bridge and after it: the machine's speed drifts
        // over the minutes of a run, and the bridge is set beside the mean.
        const double cliBefore = CliCpuPerReading(units.Addresses(), kCliSeconds);
        const double plain = RunBridge(units.Addresses(), "", [] { return 0LL; });
        MosquittoBroker broker;
        MqttWatch watch(broker.PlainPort(), {"korrin/+/total"});
        const double mqtt =
            RunBridge(units.Addresses(), "[mqtt]\nbroker = \"127.0.0.1:" + std::to_string(broker.PlainPort()) + "\"\n",
                      [&] { return static_cast<long long>(watch.Messages().size()); });
        const double cliAfter = CliCpuPerReading(units.Addresses(), kCliSeconds);
        const double cli = (cliBefore + cliAfter) / 2;
        std::printf("korrin-cli's CPU per reading %.1f us before the bridge and %.1f us after it\n", cliBefore * 1e6,
                    cliAfter * 1e6);
        std::printf("against their mean %.1f us: the bridge %.2f x without MQTT, %.2f x with it\n", cli * 1e6,
                    plain / cli, mqtt / cli);
    }
    SimulatedUnits units(kManyUnits);
    std::printf("korrin-bridge counting %d units of %zu korrin-sim --units at %g s\n", kManyUnits, units.Simulators(),
                kInterval);
    const double cliBefore = CliCpuPerReading(units.Addresses(), kCliSeconds);
    const double plain = RunBridge(units.Addresses(), "", [] { return 0LL; });
    const double cliAfter = CliCpuPerReading(units.Addresses(), kCliSeconds);
    const double cli = (cliBefore + cliAfter) / 2;
    TimeCommits(kManyUnits);
    std::printf("korrin-cli's CPU per reading %.1f us before the bridge and %.1f us after it\n", cliBefore * 1e6,
                cliAfter * 1e6);
    std::printf("against their mean %.1f us: the bridge %.2f x\n", cli * 1e6, plain / cli);
}
