// korrin-bridge letting go of history on a full-size ledger: 1,000 units
// with 401 days of minutes, so that the prune at the start has a day of
// each unit's to let go of, while the bridge reads every unit at 1 s. Late
// readings beside the time a scan of the minutes takes, the cost of the
// single DELETE the bridge used to make.
#include "bench/benchmarks.h"
#include "bridge/ledger.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/simulator_process.h"
#include "tests/support/temporary_folder.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr int kUnits = 1000;
constexpr int kDays = 401, kHistoryDays = 400;
constexpr auto kAfterPrune = std::chrono::seconds(30);

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Sql(sqlite3* db, const std::string& statements) {
    char* message = nullptr;
    if (sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string words = message ? message : "failed";
        sqlite3_free(message);
        throw std::runtime_error("building the ledger: " + words);
    }
}

std::int64_t Number(sqlite3* db, const std::string& statement) {
    sqlite3_stmt* prepared = nullptr;
    std::int64_t number = -1;
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &prepared, nullptr) == SQLITE_OK &&
        sqlite3_step(prepared) == SQLITE_ROW)
        number = sqlite3_column_int64(prepared, 0);
    sqlite3_finalize(prepared);
    return number;
}

double Sum(unsigned short port, const std::string& family, bool largest = false) {
    HttpAnswer answer = HttpExchange(port, "GET", "/metrics");
    double sum = 0, most = 0;
    std::regex sample("\n" + family + "\\{[^}]*\\} (\\S+)");
    for (auto it = std::sregex_iterator(answer.body.begin(), answer.body.end(), sample); it != std::sregex_iterator(); ++it) {
        const double value = std::stod((*it)[1]);
        sum += value;
        most = std::max(most, value);
    }
    return largest ? most : sum;
}

} // namespace

void BenchPrune() {
    std::printf("korrin-bridge pruning a ledger of %d units and %d days of minutes while it reads them at 1 s\n", kUnits,
                kDays);
    SimulatorProcess units({"--units", std::to_string(kUnits), "--rate", "25"});
    TemporaryFolder folder;
    const std::string ledger = folder.Path() + "/ledger.sqlite";
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::int64_t minute = static_cast<std::int64_t>(std::floor(now / 60));
    const auto building = std::chrono::steady_clock::now();
    { Ledger made(ledger, Ledger::Use::Keep); }
    sqlite3* db = nullptr;
    sqlite3_open(ledger.c_str(), &db);
    Sql(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN");
    const int firstPort = std::stoi(units.Port());
    std::string config = "ledger = \"" + ledger + "\"\nmetrics_listen = \"127.0.0.1:0\"\nhistory_days = " +
                         std::to_string(kHistoryDays) + "\n";
    for (int i = 0; i < kUnits; ++i) {
        const std::string address = "127.0.0.1:" + std::to_string(firstPort + i);
        Sql(db, "INSERT INTO unit (id, address, total, raw_count, epoch, measurement, read_at, rate) VALUES (" +
                    std::to_string(i + 1) + ", '" + address + "', 0, 0, 0, 0, " + std::to_string(now) + ", 0)");
        config += "[[unit]]\naddress = \"" + address + "\"\n";
    }
    // A unit's minutes in the order of the key, every unit's in turn.
    Sql(db, "WITH RECURSIVE u(id) AS (SELECT 1 UNION ALL SELECT id + 1 FROM u WHERE id < " + std::to_string(kUnits) +
                "), m(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM m WHERE k < " + std::to_string(kDays * 1440) +
                ") INSERT INTO minute (unit, minute, total) SELECT id, " + std::to_string(minute) +
                " - k, 25 * 60 * (" + std::to_string(kDays * 1440) + " - k) FROM u, m");
    Sql(db, "COMMIT; PRAGMA journal_mode = WAL");
    sqlite3_close(db);
    const double built = Seconds(building);
    std::printf("  ledger built in %.0f s: %.1f GB, %lld minutes' rows\n", built,
                static_cast<double>(std::filesystem::file_size(ledger)) / 1e9,
                static_cast<long long>(kUnits) * kDays * 1440);

    const std::int64_t below = minute - kHistoryDays * 1440;
    const auto started = std::chrono::steady_clock::now();
    ServerProcess bridge({KORRIN_BRIDGE_PATH, "--config", folder.Write("bridge.toml", config)});
    const unsigned short port = static_cast<unsigned short>(std::stoi(bridge.Port()));
    sqlite3* reader = nullptr;
    sqlite3_open_v2(ledger.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr);
    const std::string lastUnitsOldest = "SELECT min(minute) FROM minute WHERE unit = " + std::to_string(kUnits);
    while (Number(reader, lastUnitsOldest) < below && bridge.Running())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double pruned = Seconds(started);
    std::this_thread::sleep_for(kAfterPrune);
    const double readings = Sum(port, "korrin_readings_total"), late = Sum(port, "korrin_late_readings_total");
    const double lateness = Sum(port, "korrin_reading_lateness_seconds", true);
    const double up = Sum(port, "korrin_up");
    bridge.Stop();
    const std::int64_t left = Number(reader, "SELECT count(*) FROM minute WHERE unit = 1");
    std::printf("  the prune at the start let go of a day of every unit's minutes within %.1f s of the start\n", pruned);
    std::printf("  %.0f readings in the %.0f s from the start, %.0f of %d units up, late readings %.0f, last lateness "
                "at most %.1f ms; unit 1 keeps %lld minutes\n",
                readings, Seconds(started), up, kUnits, late, lateness * 1e3, static_cast<long long>(left));
    const auto scanning = std::chrono::steady_clock::now();
    const std::int64_t older = Number(reader, "SELECT count(*) FROM minute WHERE minute < " + std::to_string(below));
    std::printf("  a scan of every minute's row, as the single DELETE made it: %.1f s (%lld rows older found)\n",
                Seconds(scanning), static_cast<long long>(older));
    sqlite3_close(reader);
}
