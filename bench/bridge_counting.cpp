// korrin-bridge counting the units of one korrin-sim --units at 1 s, without
// and then with MQTT to a local mosquitto: late readings, its CPU time per
// reading beside korrin-cli's per reading in the same run, its peak memory,
// and what the ledger grows by per unit and day.
#include "bench/benchmarks.h"
#include "bench/process_usage.h"
#include "tests/support/cli_process.h"
#include "tests/support/http_client.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/mqtt_watch.h"
#include "tests/support/server_process.h"
#include "tests/support/simulator_process.h"
#include "tests/support/temporary_folder.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr int kUnits = 1000;
constexpr double kInterval = 1;
constexpr auto kWarmUp = std::chrono::seconds(10);
constexpr auto kRun = std::chrono::seconds(60);
constexpr int kCliSeconds = 30;

// The sum of a family's samples on /metrics, and its largest.
struct Summed {
    double sum = 0, largest = 0;
};
Summed Sum(unsigned short port, const std::string& family) {
    HttpAnswer answer = HttpExchange(port, "GET", "/metrics");
    Summed summed;
    std::regex sample("\n" + family + "\\{[^}]*\\} (\\S+)");
    for (auto it = std::sregex_iterator(answer.body.begin(), answer.body.end(), sample); it != std::sregex_iterator(); ++it) {
        double value = std::stod((*it)[1]);
        summed.sum += value;
        summed.largest = std::max(summed.largest, value);
    }
    return summed;
}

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

double CliCpuPerReading(const SimulatorProcess& units) {
    const int first = std::stoi(units.Port());
    std::vector<std::string> arguments{"count", "--every", "1", "--for", std::to_string(kCliSeconds), "--csv"};
    for (int i = 0; i < kUnits; ++i)
        arguments.push_back("127.0.0.1:" + std::to_string(first + i));
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = StartCli(arguments, devnull, 2);
    close(devnull);
    rusage usage{};
    int status = 0;
    wait4(pid, &status, 0, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return cpu / (kUnits * (kCliSeconds + 1.0));
}

// One run of the bridge over every unit; mqtt, when given, is its [mqtt]
// table. Returns its CPU time per reading.
double RunBridge(const SimulatorProcess& units, const std::string& mqtt, const std::function<long long()>& published) {
    TemporaryFolder folder;
    std::string config = "ledger = \"" + folder.Path() + "/ledger.sqlite\"\nmetrics_listen = \"127.0.0.1:0\"\n" + mqtt;
    for (int i = 0; i < kUnits; ++i)
        config += "[[unit]]\naddress = \"127.0.0.1:" + std::to_string(std::stoi(units.Port()) + i) + "\"\n";
    ServerProcess bridge({KORRIN_BRIDGE_PATH, "--config", folder.Write("bridge.toml", config)});
    const unsigned short port = static_cast<unsigned short>(std::stoi(bridge.Port()));
    std::this_thread::sleep_for(kWarmUp); // every unit taken over
    const double cpuBefore = CpuSecondsOf(bridge.Pid());
    const double readingsBefore = Sum(port, "korrin_readings_total").sum;
    const double lateBefore = Sum(port, "korrin_late_readings_total").sum;
    const long long publishedBefore = published();
    std::this_thread::sleep_for(kRun);
    const double cpu = CpuSecondsOf(bridge.Pid()) - cpuBefore;
    const double readings = Sum(port, "korrin_readings_total").sum - readingsBefore;
    const double late = Sum(port, "korrin_late_readings_total").sum - lateBefore;
    const long long totals = published() - publishedBefore;
    const Summed lateness = Sum(port, "korrin_reading_lateness_seconds");
    const Summed up = Sum(port, "korrin_up");
    const double peak = PeakMegabytesOf(bridge.Pid());
    bridge.Stop();
    const double perReading = cpu / std::max(readings, 1.0);
    const double rowBytes = BytesPerMinuteRow(folder.Path() + "/ledger.sqlite");
    std::printf("%s\n", mqtt.empty() ? "without MQTT" : "with MQTT to a local mosquitto");
    std::printf("  %.0f readings in %lld s, %.0f of %d units up, late readings %.0f, last lateness at most %.1f ms\n",
                readings, static_cast<long long>(kRun.count()), up.sum, kUnits, late, lateness.largest * 1e3);
    if (!mqtt.empty())
        std::printf("  %lld totals received by a subscriber\n", totals);
    std::printf("  CPU per reading %.1f us  peak memory %.1f MB\n", perReading * 1e6, peak);
    std::printf("  ledger: %.0f bytes a minute's row, %.1f kB per unit and day of history\n", rowBytes,
                rowBytes * 1440 / 1024);
    return perReading;
}

} // namespace

void BenchBridge() {
    std::printf("korrin-bridge counting %d units of one korrin-sim --units at %g s\n", kUnits, kInterval);
    SimulatorProcess units({"--units", std::to_string(kUnits), "--rate", "25"});
    // korrin-cli before the bridge and after it: the machine's speed drifts
    // over the minutes of a run, and the bridge is set beside the mean.
    const double cliBefore = CliCpuPerReading(units);
    const double plain = RunBridge(units, "", [] { return 0LL; });
    MosquittoBroker broker;
    MqttWatch watch(broker.PlainPort(), {"korrin/+/total"});
    const double mqtt = RunBridge(units, "[mqtt]\nbroker = \"127.0.0.1:" + std::to_string(broker.PlainPort()) + "\"\n",
                                  [&] { return static_cast<long long>(watch.Messages().size()); });
    const double cliAfter = CliCpuPerReading(units);
    const double cli = (cliBefore + cliAfter) / 2;
    std::printf("korrin-cli's CPU per reading %.1f us before the bridge and %.1f us after it\n", cliBefore * 1e6,
                cliAfter * 1e6);
    std::printf("against their mean %.1f us: the bridge %.2f x without MQTT, %.2f x with it\n", cli * 1e6, plain / cli,
                mqtt / cli);
}
