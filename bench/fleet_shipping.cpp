// korrin-bridge shipping to the fleet's PostgreSQL: several bridges of 1,000
// units each at 1 s shipping to one database, their CPU per reading beside
// korrin-cli's on the same units; then a day of one bridge's backlog, written
// into its ledger while the database was away, shipped once it is back, with
// the readings going on: how long it takes, the database's rows a second, and
// what the database grows by per unit and day.
#include "bench/benchmarks.h"
#include "bench/bridge_figures.h"
#include "bench/process_usage.h"
#include "bridge/ledger.h"
#include "tests/bridge/fleet_roles.h"
#include "tests/bridge/postgres_server.h"
#include "tests/support/program_run.h"
#include "tests/support/server_process.h"
#include "tests/support/temporary_folder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBridges = 3;
constexpr int kUnitsEach = 1000;
constexpr auto kWarmUp = std::chrono::seconds(10);
constexpr auto kRun = std::chrono::seconds(60);
constexpr int kCliSeconds = 30;
// A day of every unit's minutes, ending a few minutes before the bridge starts.
constexpr int kBacklogMinutes = 1440;
constexpr int kBacklogEndsMinutesAgo = 3;
constexpr auto kShipWithin = std::chrono::seconds(60);
constexpr auto kGiveUpAfter = std::chrono::minutes(5);
constexpr auto kPollEvery = std::chrono::milliseconds(250);
// The bridges' roles' password, which the server's socket does not ask for.
constexpr const char* kPassword = "unused";

using SteadyClock = std::chrono::steady_clock;

double Since(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// One bridge of the fleet, over its share of the units, with a ledger of its
// own, shipping as a role of its name made by the manual's statements;
// without a database, a bridge without [fleet] beside them.
class FleetBridge {
public:
    FleetBridge(const PostgresServer* database, const std::string& name, const std::vector<std::string>& units)
        : name_(name) {
        std::string config = "ledger = \"" + LedgerPath() + "\"\nmetrics_listen = \"127.0.0.1:0\"\n";
        if (database) {
            database->Query(ForRole(ManualsRoleStatements().at(1), name, kPassword));
            config += "[fleet]\ndatabase = \"" + database->Connection(name) + "\"\nbridge = \"" + name +
                      "\"\nsite = \"bench\"\n";
        }
        for (const std::string& unit : units)
            config += "[[unit]]\naddress = \"" + unit + "\"\n";
        config_ = folder_.Write("bridge.toml", config);
    }
    const std::string& Name() const { return name_; }
    std::string LedgerPath() const { return folder_.Path() + "/ledger.sqlite"; }
    const std::string& Config() const { return config_; }
    void Start() {
        process_ = std::make_unique<ServerProcess>(std::vector<std::string>{KORRIN_BRIDGE_PATH, "--config", config_});
    }
    void Stop() { process_.reset(); }
    unsigned short Port() const { return static_cast<unsigned short>(std::stoi(process_->Port())); }
    int Pid() const { return process_->Pid(); }

    // What a span of its run adds up to: readings, late ones, CPU time.
    struct Figures {
        double readings = 0, late = 0, cpu = 0;
    };
    Figures Now() const {
        return {Sum(Port(), "korrin_readings_total").sum, Sum(Port(), "korrin_late_readings_total").sum,
                CpuSecondsOf(Pid())};
    }

private:
    TemporaryFolder folder_;
    std::string name_;
    std::string config_;
    std::unique_ptr<ServerProcess> process_;
};

FleetBridge::Figures Between(const FleetBridge::Figures& before, const FleetBridge::Figures& after) {
    return {after.readings - before.readings, after.late - before.late, after.cpu - before.cpu};
}

// A day of minutes of every unit, as a bridge that could not ship them left
// its ledger: a minute's total a minute.
void WriteBacklog(const std::string& path, const std::vector<std::string>& units) {
    Ledger ledger(path, Ledger::Use::Keep);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double start = (std::floor(now / 60) - kBacklogEndsMinutesAgo - kBacklogMinutes) * 60;
    std::vector<LedgerEntry> entries(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        entries[i].address = units[i];
        entries[i].record.measurement = Measurement::Held;
        entries[i].record.epoch = 1;
    }
    for (int minute = 0; minute < kBacklogMinutes; ++minute) {
        for (LedgerEntry& entry : entries) {
            entry.record.total = 25 * 60 * std::int64_t{minute};
            entry.record.readAt = start + minute * 60 + 1;
        }
        ledger.Save(entries, false);
    }
}

} // namespace

void BenchFleet() {
    std::printf("korrin-bridge shipping to one PostgreSQL: %d bridges of %d units each at 1 s\n", kBridges, kUnitsEach);
    SimulatedUnits units(kBridges * kUnitsEach);
    auto share = [&](int bridge) {
        auto first = units.Addresses().begin() + bridge * kUnitsEach;
        return std::vector<std::string>(first, first + kUnitsEach);
    };
    PostgresServer database;
    std::vector<std::unique_ptr<FleetBridge>> bridges;
    for (int i = 0; i < kBridges; ++i)
        bridges.push_back(std::make_unique<FleetBridge>(&database, "hall-" + std::to_string(i + 1), share(i)));
    // fleet init as the database's superuser, who may make the tables.
    TemporaryFolder owner;
    const std::string init = owner.Write("bridge.toml", "ledger = \"" + owner.Path() + "/ledger.sqlite\"\n[fleet]\n"
                                         "database = \"" + database.Connection() + "\"\nbridge = \"owner\"\n");
    if (const ProgramRun run = RunProgram({KORRIN_BRIDGE_PATH, "--config", init, "fleet", "init"}); run.status != 0)
        throw std::runtime_error("fleet init failed: " + run.printed);

    const double cliBefore = CliCpuPerReading(share(0), kCliSeconds);
    for (auto& bridge : bridges)
        bridge->Start();
    std::this_thread::sleep_for(kWarmUp);
    std::vector<FleetBridge::Figures> before;
    for (auto& bridge : bridges)
        before.push_back(bridge->Now());
    const double rowsBefore = std::stod(database.Value("SELECT count(*) FROM korrin_minute"));
    std::this_thread::sleep_for(kRun);
    const double rows = std::stod(database.Value("SELECT count(*) FROM korrin_minute")) - rowsBefore;
    double worst = 0;
    for (std::size_t i = 0; i < bridges.size(); ++i) {
        const FleetBridge::Figures run = Between(before[i], bridges[i]->Now());
        const double perReading = run.cpu / std::max(run.readings, 1.0);
        worst = std::max(worst, perReading);
        std::printf("  %s: %.0f readings in %lld s, late readings %.0f, CPU per reading %.1f us, peak memory %.1f MB, "
                    "fleet up %.0f\n",
                    bridges[i]->Name().c_str(), run.readings, static_cast<long long>(kRun.count()), run.late,
                    perReading * 1e6, PeakMegabytesOf(bridges[i]->Pid()),
                    Value(bridges[i]->Port(), "korrin_fleet_up").value_or(-1));
    }
    std::printf("  the database took %.0f minute rows in %lld s\n", rows, static_cast<long long>(kRun.count()));
    for (auto& bridge : bridges)
        bridge->Stop();
    // What the fleet adds: the first bridge's units read alone, without it.
    FleetBridge alone(nullptr, "hall-1", share(0));
    alone.Start();
    std::this_thread::sleep_for(kWarmUp);
    const FleetBridge::Figures aloneBefore = alone.Now();
    std::this_thread::sleep_for(kRun);
    const FleetBridge::Figures aloneRun = Between(aloneBefore, alone.Now());
    alone.Stop();
    const double withoutFleet = aloneRun.cpu / std::max(aloneRun.readings, 1.0);
    std::printf("  hall-1 without [fleet]: %.0f readings, late readings %.0f, CPU per reading %.1f us\n",
                aloneRun.readings, aloneRun.late, withoutFleet * 1e6);
    const double cliAfter = CliCpuPerReading(share(0), kCliSeconds);
    const double cli = (cliBefore + cliAfter) / 2;
    std::printf("korrin-cli's CPU per reading on %d of the units %.1f us before the bridges and %.1f us after them\n",
                kUnitsEach, cliBefore * 1e6, cliAfter * 1e6);
    std::printf("against their mean %.1f us: the costliest bridge with the fleet %.2f x, without it %.2f x\n", cli * 1e6,
                worst / cli, withoutFleet / cli);

    // The first bridge anew, under another name and with a ledger holding a
    // day that never reached the database.
    std::printf("a day of backlog: %d units x %d minutes in the ledger of one bridge, the database away\n", kUnitsEach,
                kBacklogMinutes);
    bridges.front() = std::make_unique<FleetBridge>(&database, "hall-backlog", share(0));
    database.Stop();
    FleetBridge& backlogged = *bridges.front();
    const auto writing = SteadyClock::now();
    WriteBacklog(backlogged.LedgerPath(), share(0));
    std::printf("  written in %.1f s\n", Since(writing));
    for (auto& bridge : bridges)
        bridge->Start();
    std::this_thread::sleep_for(kWarmUp);
    const double backlog = Value(backlogged.Port(), "korrin_fleet_backlog_rows").value_or(0);
    std::vector<FleetBridge::Figures> away;
    for (auto& bridge : bridges)
        away.push_back(bridge->Now());
    database.Start();
    const auto back = SteadyClock::now();
    std::optional<double> firstCommit;
    double left = backlog;
    while (Since(back) < std::chrono::duration<double>(kGiveUpAfter).count()) {
        const bool up = Value(backlogged.Port(), "korrin_fleet_up").value_or(0) == 1;
        left = Value(backlogged.Port(), "korrin_fleet_backlog_rows").value_or(backlog);
        if (up && !firstCommit)
            firstCommit = Since(back);
        // A minute's rows of every unit close each minute and wait for the
        // next shipment: less than that left is the day shipped.
        if (up && left < kUnitsEach)
            break;
        std::this_thread::sleep_for(kPollEvery);
    }
    const double shipping = Since(back);
    const double shipped =
        std::stod(database.Value("SELECT count(*) FROM korrin_minute WHERE bridge = '" + backlogged.Name() + "'"));
    std::printf("  %.0f rows not shipped; the database back, its first shipment committed after %.1f s, %.0f rows left "
                "after %.1f s (the goal: within %lld s)\n",
                backlog, firstCommit.value_or(-1), left, shipping, static_cast<long long>(kShipWithin.count()));
    std::printf("  the database holds %.0f of its rows: %.0f rows a second from the database's return, %.0f from the "
                "first commit\n",
                shipped, shipped / shipping, shipped / std::max(0.001, shipping - firstCommit.value_or(0)));
    for (std::size_t i = 0; i < bridges.size(); ++i) {
        const FleetBridge::Figures run = Between(away[i], bridges[i]->Now());
        std::printf("  %s meanwhile: %.0f readings, late readings %.0f, CPU per reading %.1f us, peak memory %.1f MB\n",
                    bridges[i]->Name().c_str(), run.readings, run.late, run.cpu / std::max(run.readings, 1.0) * 1e6,
                    PeakMegabytesOf(bridges[i]->Pid()));
    }
    const double bytesPerRow = std::stod(database.Value(
        "SELECT pg_total_relation_size('korrin_minute')::float8 / greatest(count(*), 1) FROM korrin_minute"));
    std::printf("  the database: %.0f bytes a minute's row, indexes included, %.1f kB per unit and day\n", bytesPerRow,
                bytesPerRow * 1440 / 1024);
    for (auto& bridge : bridges)
        bridge->Stop();
}
