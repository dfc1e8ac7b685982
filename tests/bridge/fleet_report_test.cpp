// The fleet's figures read back: two real bridges ship their ledgers to a
// real PostgreSQL, a unit handed over from one to the other, and
// `report --fleet` is the sum of the bridges' own reports, by the hour, day
// and month, across both days the clocks change; the views say the same.
#include "bridge/ledger.h"
#include "tests/bridge/bridge_process.h"
#include "tests/bridge/postgres_server.h"
#include "tests/support/csv_fields.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/time_zone.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

namespace {

constexpr const char* kSite = "plant";
constexpr const char* kHeading =
    "from,from_utc_offset,to,to_utc_offset,unit,name,pulses,quantity,unit_of_measurement,gaps,uncounted_seconds,"
    "estimated_uncounted_pulses";

// A reading once a day at noon, and every seven minutes around each day the
// clocks change in 2026 (29 March, 25 October), from one moment to another.
std::vector<double> ReadingTimes(double from, double to) {
    std::set<double> times;
    for (double day = Utc(2026, 2, 20, 12); day < to; day += 86400)
        if (day >= from)
            times.insert(day);
    for (auto [start, end] : {std::pair{Utc(2026, 3, 27, 18), Utc(2026, 3, 31, 2)},
                              std::pair{Utc(2026, 10, 23, 18), Utc(2026, 10, 27, 2)}})
        for (double at = start; at < end; at += 420)
            if (at >= from && at < to)
                times.insert(at);
    return {times.begin(), times.end()};
}

// The unit's readings in a ledger, with pulses that differ from one to the
// next, a multiple of the unit's own number, and a gap at the first reading after each moment given: in the hour
// the clocks skip past and the one they show twice. Gap seconds are halves
// and estimates whole, so that sums of the rows' decimals are exact.
void WriteUnit(Ledger& ledger, const std::string& address, int number, double from, double to) {
    const std::vector<std::time_t> gapsAfter = {Utc(2026, 3, 29, 1, 1), Utc(2026, 10, 25, 1, 5)};
    std::vector<LedgerEntry> entries;
    std::int64_t total = 0;
    std::size_t nextGap = 0;
    for (double at : ReadingTimes(from, to)) {
        UnitRecord record;
        total += number * (1 + static_cast<std::int64_t>(at / 420) % 23);
        record.total = total;
        record.epoch = 1;
        record.measurement = Measurement::Held;
        record.readAt = at;
        while (nextGap < gapsAfter.size() && gapsAfter[nextGap] < from)
            ++nextGap;
        std::optional<Gap> gap;
        if (nextGap < gapsAfter.size() && at >= gapsAfter[nextGap]) {
            gap = Gap{at - 20.5, at - 8, 40, "the unit restarted"};
            ++nextGap;
        }
        entries.push_back({address, record, gap});
    }
    ledger.Save(entries, false);
}

// A report's figures by period and unit: pulses (empty when not told),
// gaps, uncounted seconds and estimate; unit names on a site's as the fleet
// names them.
using Figures = std::map<std::string, std::vector<std::string>>;

Figures Read(const std::string& csv, const std::string& unitPrefix) {
    Figures figures;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, kHeading);
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = Fields(line);
        EXPECT_EQ(f.size(), 12u) << line;
        if (f.size() == 12)
            figures[f[0] + "," + f[1] + "," + f[2] + "," + f[3] + "," + unitPrefix + f[4]] = {f[6], f[9], f[10], f[11]};
    }
    return figures;
}

// The bridges' figures added up as the fleet's: the pulses of those that
// tell them, empty when none does.
Figures Sum(const std::vector<Figures>& reports) {
    Figures sum;
    for (const Figures& report : reports)
        for (const auto& [key, row] : report) {
            auto [at, fresh] = sum.try_emplace(key, row);
            if (fresh)
                continue;
            std::vector<std::string>& total = at->second;
            if (!row[0].empty())
                total[0] = std::to_string(std::stoll(total[0].empty() ? "0" : total[0]) + std::stoll(row[0]));
            total[1] = std::to_string(std::stoll(total[1]) + std::stoll(row[1]));
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", std::stod(total[2]) + std::stod(row[2]));
            total[2] = seconds;
            total[3] = std::to_string(std::stoll(total[3]) + std::stoll(row[3]));
        }
    return sum;
}

class FleetReportTest : public ::testing::Test {
public:
    ~FleetReportTest() override {
        for (LoopbackSocket unit : listeners_)
            CloseLoopback(unit);
    }

    // Before anything starts: the bridges and the reports run in it too.
    TestTimeZone zone{"Europe/Berlin"};
    PostgresServer database;
    TemporaryFolder folder;

    // A unit the bridges name and never read: it takes connections and
    // never answers, so that only the history written here ships.
    std::string SilentUnit() {
        std::uint16_t port = 0;
        listeners_.push_back(ListenOnLoopback(port, 0));
        return "127.0.0.1:" + std::to_string(port);
    }

    // As the server's superuser, unless another connection string is given.
    std::string Config(const std::string& bridge, const std::vector<std::string>& units,
                       std::string connection = "") {
        if (connection.empty())
            connection = database.Connection();
        std::string text = "ledger = \"" + folder.Path() + "/" + bridge + ".sqlite\"\n"
                           "metrics_listen = \"127.0.0.1:0\"\nhistory_days = 3660\n"
                           "[fleet]\ndatabase = \"" + connection + "\"\nbridge = \"" + bridge + "\"\n"
                           "site = \"" + kSite + "\"\nship_interval = 0.2\n";
        for (const std::string& address : units)
            text += "[[unit]]\naddress = \"" + address + "\"\nname = \"Meter " + address + "\"\n";
        return folder.Write(bridge + ".toml", text);
    }

    static std::string Report(const std::string& config, const std::vector<std::string>& options) {
        std::vector<std::string> command = {KORRIN_BRIDGE_PATH, "--config", config, "report"};
        command.insert(command.end(), options.begin(), options.end());
        const ProgramRun run = RunProgram(command);
        EXPECT_EQ(run.status, 0) << run.printed;
        return run.printed;
    }

private:
    std::vector<LoopbackSocket> listeners_;
};

TEST_F(FleetReportTest, TheFleetsReportAndViewsAreTheSumOfTheBridgesReports) {
    const std::string first = SilentUnit(), handedOver = SilentUnit(), second = SilentUnit();
    const double handOver = Utc(2026, 6, 15, 13), end = Utc(2026, 11, 4);
    const std::string hall1 = Config("hall-1", {first, handedOver}), hall2 = Config("hall-2", {handedOver, second});
    {
        Ledger ledger(folder.Path() + "/hall-1.sqlite", Ledger::Use::Keep);
        WriteUnit(ledger, first, 1, 0, end);
        WriteUnit(ledger, handedOver, 2, 0, handOver);
    }
    {
        Ledger ledger(folder.Path() + "/hall-2.sqlite", Ledger::Use::Keep);
        WriteUnit(ledger, handedOver, 2, handOver, end);
        WriteUnit(ledger, second, 3, 0, end);
    }
    // The whole fleet's report connects as a member of korrin_reader, as
    // the manual says.
    database.Query("CREATE ROLE dashboard LOGIN IN ROLE korrin_reader");
    const std::string reader = Config("reader", {}, database.Connection("dashboard"));
    const ProgramRun init = RunProgram({KORRIN_BRIDGE_PATH, "--config", hall1, "fleet", "init"});
    ASSERT_EQ(init.status, 0) << init.printed;
    for (const std::string& config : {hall1, hall2}) {
        BridgeProcess bridge(config);
        ASSERT_FALSE(bridge.Port().empty());
        ASSERT_TRUE(WaitFor([&] {
            return bridge.Sample("korrin_fleet_up") == 1 && bridge.Sample("korrin_fleet_backlog_rows") == 0;
        })) << config;
        EXPECT_EQ(bridge.Stop(), 0);
        // hall-1 claimed every unit it lists: the owners table is made to
        // say what a hand-over in June would have left, so that hall-2
        // ships the unit's rows from then.
        if (config == hall1)
            database.Query("UPDATE korrin_owner SET bridge = 'hall-2', handed_from = 'hall-1' WHERE unit = '" +
                           handedOver + "'");
    }

    struct Case {
        const char* by;
        const char* from;
        const char* to;
    } cases[] = {
        {"hour", "2026-03-28T22:00", "2026-03-29T05:00"}, // 02:00 is skipped
        {"hour", "2026-10-24T23:00", "2026-10-25T05:00"}, // 02:00 to 03:00 twice
        {"day", "2026-03-28", "2026-03-31"},
        {"day", "2026-10-24", "2026-10-27"},
        {"month", "2026-03-01", "2026-11-01"}, // the unit handed over in June
    };
    const std::string prefix = std::string(kSite) + "/";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.by) + " from " + c.from);
        const std::vector<std::string> span = {"--from", c.from, "--to", c.to, "--by", c.by};
        std::vector<std::string> fleetSpan = span;
        fleetSpan.push_back("--fleet");
        const Figures own1 = Read(Report(hall1, span), prefix), own2 = Read(Report(hall2, span), prefix);
        const Figures fleet = Read(Report(reader, fleetSpan), "");
        ASSERT_FALSE(fleet.empty());
        EXPECT_EQ(fleet, Sum({own1, own2}));
        fleetSpan.insert(fleetSpan.end(), {"--bridge", "hall-2"});
        EXPECT_EQ(Read(Report(hall1, fleetSpan), ""), own2);

        // The views in the zone the query names, read as the fleet's reader;
        // every period here has a minute of every unit, so each has its row.
        const std::vector<std::string> view = database.Query(
            "SET ROLE korrin_reader; SET TIME ZONE 'Europe/Berlin'; SELECT to_char(start, 'YYYY-MM-DD HH24:MI,TZH:TZM,') || "
            "to_char(\"end\", 'YYYY-MM-DD HH24:MI,TZH:TZM,') || site || '/' || unit, coalesce(pulses::text, ''), "
            "gaps, round(uncounted_seconds, 1), round(estimated_uncounted_pulses) FROM korrin_consumption "
            "WHERE period = '" + std::string(c.by) + "' AND start >= '" + c.from + "' AND \"end\" <= '" + c.to + "'");
        Figures viewed;
        for (const std::string& row : view) {
            std::vector<std::string> f;
            std::istringstream cells(row + "|");
            for (std::string cell; std::getline(cells, cell, '|');)
                f.push_back(cell);
            viewed[f[0]] = {f[1], f[2], f[3], f[4]};
        }
        EXPECT_EQ(viewed, fleet);
    }
    // A bridge the database has nothing of, misspelt or out of the role's
    // sight, is said, not reported as nothing.
    const ProgramRun none = RunProgram({KORRIN_BRIDGE_PATH, "--config", reader, "report", "--from", "2026-03-01",
                                        "--to", "2026-04-01", "--fleet", "--bridge", "hall-3"});
    EXPECT_EQ(none.status, 1) << none.printed;
    EXPECT_NE(none.printed.find("report --fleet: the fleet's database holds nothing of bridge hall-3"),
              std::string::npos)
        << none.printed;
}

// Refused before the heading, or once it is out with a message, never a
// report of nothing.
TEST(FleetReportFaultsTest, WhatCannotBeReadIsSaid) {
    TemporaryFolder folder;
    const std::string ledger = "ledger = \"" + folder.Path() + "/ledger.sqlite\"\n";
    const std::string alone = folder.Write("alone.toml", ledger);
    // No server in the folder: libpq finds no socket there.
    const std::string away = folder.Write("away.toml", ledger + "[fleet]\ndatabase = \"host=" + folder.Path() +
                                                           " dbname=plant\"\nbridge = \"hall-1\"\n");
    struct Case {
        std::string config;
        std::vector<std::string> options;
        int status;
        const char* said;
    } cases[] = {
        {alone, {"--fleet"}, 2, "the configuration has no [fleet]"},
        {away, {"--bridge", "hall-1"}, 2, "--bridge requires --fleet"},
        {away, {"--fleet"}, 1, "report --fleet: cannot connect to the fleet's database"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command = {KORRIN_BRIDGE_PATH, "--config", c.config, "report", "--from",
                                            "2026-03-01", "--to", "2026-04-01"};
        command.insert(command.end(), c.options.begin(), c.options.end());
        const ProgramRun run = RunProgram(command);
        EXPECT_EQ(run.status, c.status) << run.printed;
        EXPECT_NE(run.printed.find(c.said), std::string::npos) << run.printed;
    }
}

} // namespace
