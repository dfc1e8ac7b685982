// korrin-bridge shipping its ledger's history to a real PostgreSQL: every
// closed minute and gap once, the same after it is killed at every step of a
// shipment or the database is away, a row sent again changing nothing, and a
// row the database holds with other values stopping that unit's shipping.
#include "bridge/fleet_database.h"
#include "bridge/ledger.h"
#include "tests/bridge/bridge_process.h"
#include "tests/bridge/postgres_server.h"
#include "tests/sanitized.h"
#include "tests/support/program_run.h"
#include "tests/support/simulator_control.h"
#include "tests/support/simulator_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

constexpr const char* kSite = "plant";
constexpr const char* kBridge = "hall-1";
// The history a ledger holds before the bridge starts: a minute's total a
// minute, a gap midway, all older than the configuration's history_days.
constexpr int kPulsesAMinute = 7;
constexpr double kHistoryEndsDaysAgo = 2;

class Bridge : public BridgeProcess {
public:
    explicit Bridge(const std::string& config, const std::vector<std::string>& environment = {})
        : BridgeProcess(config, environment) {}
    std::optional<double> Total() const { return Sample("korrin_pulses_total"); }
    // Everything closed is in the database, and the last shipment committed.
    bool Shipped() const {
        return Sample("korrin_fleet_up").value_or(0) == 1 && Sample("korrin_fleet_backlog_rows").value_or(-1) == 0;
    }
};

// The ledger's rows as text, one a row, its values joined by '|'.
std::vector<std::string> LedgerRows(const std::string& path, const std::string& statement) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* query = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &query, nullptr) == SQLITE_OK)
        while (sqlite3_step(query) == SQLITE_ROW) {
            std::string row;
            for (int column = 0; column < sqlite3_column_count(query); ++column)
                row += (column ? "|" : "") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(query, column)));
            rows.push_back(row);
        }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return rows;
}

// Whether the process is stopped by a signal, as /proc says.
bool Stopped(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name = line.rfind(')'); // the state follows the program's name
    return name != std::string::npos && line.compare(name, 3, ") T") == 0;
}

class FleetProcessTest : public ::testing::Test {
public:
    PostgresServer database;
    TemporaryFolder folder;
    SimulatorProcess simulator{{"--control", "0", "--rate", "0"}};
    SimulatorControl control{simulator};
    std::string unitPath = "/units/" + simulator.Port();
    std::string unit = "127.0.0.1:" + simulator.Port();
    std::string ledger = folder.Path() + "/ledger.sqlite";
    std::int64_t historyTotal = 0;
    std::string config = Config({unit});

    // Where the rows shipped are looked for.
    const PostgresServer* shippedTo = &database;

    std::string Config(const std::vector<std::string>& units) { return Config(units, database.Connection()); }
    std::string Config(const std::vector<std::string>& units, const std::string& connection) {
        std::string text = "ledger = \"" + ledger + "\"\nmetrics_listen = \"127.0.0.1:0\"\nhistory_days = 1\n"
                           "[fleet]\ndatabase = \"" + connection + "\"\nbridge = \"" + kBridge +
                           "\"\nsite = \"" + kSite + "\"\nship_interval = 0.2\n";
        for (const std::string& address : units)
            text += "[[unit]]\naddress = \"" + address + "\"\ninterval = 0.2\n";
        return folder.Write("bridge.toml", text);
    }

    ProgramRun Init() { return RunProgram({KORRIN_BRIDGE_PATH, "--config", config, "fleet", "init"}); }
    void Rate(int pulsesPerSecond) { control.Post(unitPath + "/rate?pulses_per_second=" + std::to_string(pulsesPerSecond)); }

    // A ledger that kept the unit's minutes for a while, as a bridge stopped
    // since left it.
    void WriteHistory(int minutes, const std::string& of = {}) {
        const std::string address = of.empty() ? unit : of;
        Ledger history(ledger, Ledger::Use::Keep);
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        const double start = std::floor((now - kHistoryEndsDaysAgo * 86400) / 60 - minutes) * 60;
        std::vector<LedgerEntry> entries;
        for (int minute = 0; minute < minutes; ++minute) {
            UnitRecord record;
            record.total = historyTotal = std::int64_t{kPulsesAMinute} * minute;
            record.measurement = Measurement::Held;
            record.epoch = 1;
            record.readAt = start + minute * 60 + 1;
            std::optional<Gap> gap;
            if (minute == minutes / 2)
                gap = Gap{record.readAt - 30, record.readAt - 20, 70, "the unit restarted"};
            entries.push_back({address, record, gap});
            if (entries.size() == 500 || minute + 1 == minutes) {
                history.Save(entries, false);
                entries.clear();
            }
        }
    }

    // Pulses flow until the bridge has counted some, then stop; the bridge
    // comes to the unit's count.
    void Count(const Bridge& bridge) {
        Rate(300);
        const double from = bridge.Total().value_or(0);
        ASSERT_TRUE(WaitFor([&] { return bridge.Total().value_or(0) > from; })) << "the bridge counts";
        Rate(0);
        ASSERT_TRUE(WaitFor([&] {
            return bridge.Total() == static_cast<double>(historyTotal + control.Units().front().pulsesCounted);
        })) << "counted " << control.Units().front().pulsesCounted << ", total " << bridge.Total().value_or(-1);
    }

    std::vector<std::string> DatabaseMinutes() {
        return shippedTo->Query(
            "SELECT (extract(epoch FROM minute) / 60)::bigint || '|' || total FROM korrin_minute WHERE site = '" +
            std::string(kSite) + "' AND bridge = '" + kBridge + "' AND unit = '" + unit + "' ORDER BY minute");
    }

    // To the millisecond, as the ledger's are written below.
    std::vector<std::string> DatabaseGaps() {
        return shippedTo->Query(
            "SELECT round(extract(epoch FROM start), 3) || '|' || round(extract(epoch FROM \"end\"), 3) "
            "|| '|' || round(estimate::numeric, 3) || '|' || why FROM korrin_gap WHERE unit = '" +
            unit + "' ORDER BY start");
    }

    // With the bridge stopped: the database holds the ledger's minutes and
    // gaps exactly, up to the newest it holds, and that is at least as far as
    // the ledger's mark says; each minute's pulses add up to its total.
    void ExpectAsLedger() {
        const std::vector<std::string> stored = DatabaseMinutes();
        ASSERT_FALSE(stored.empty());
        const std::string newest = stored.back().substr(0, stored.back().find('|'));
        const std::string of = "(SELECT id FROM unit WHERE address = '" + unit + "')";
        EXPECT_EQ(stored, LedgerRows(ledger, "SELECT minute, total FROM minute WHERE unit = " + of +
                                                 " AND minute <= " + newest + " ORDER BY minute"));
        const std::vector<std::string> mark = LedgerRows(ledger, "SELECT minute FROM shipped WHERE unit = " + of);
        ASSERT_EQ(mark.size(), 1u);
        EXPECT_LE(std::stoll(mark.front()), std::stoll(newest));
        EXPECT_EQ(shippedTo->Value("SELECT sum(pulses) FROM korrin_minute WHERE unit = '" + unit + "'"),
                  stored.back().substr(stored.back().find('|') + 1))
            << "the minutes' pulses add up to the total";
        EXPECT_EQ(DatabaseGaps(), LedgerRows(ledger, "SELECT printf('%.3f|%.3f|%.3f|%s', start, end, estimate, why) "
                                                   "FROM gap WHERE unit = " + of + " ORDER BY start"));
    }
    // The unit's state in the database is the ledger's total.
    void ExpectStateShipped(const Bridge& bridge) {
        const std::string total = std::to_string(static_cast<long long>(bridge.Total().value_or(-1)));
        EXPECT_TRUE(WaitFor([&] {
            return shippedTo->Query("SELECT total FROM korrin_unit_state WHERE unit = '" + unit + "' AND up") ==
                   std::vector<std::string>{total};
        })) << "the unit's state has total " << total;
    }
};

// A database of version 1, with a row in it, as an older bridge left it.
TEST_F(FleetProcessTest, InitUpgradesAnOlderSchemaOnceAndANewerOneIsRefused) {
    database.Query(std::string("CREATE TABLE korrin_schema (version integer NOT NULL);") + kFleetSchemaSteps[0]);
    database.Query("INSERT INTO korrin_minute VALUES ('plant', 'hall-1', 'u', '2026-12-01 10:00+00', 5, 5)");
    const std::string current = std::to_string(kFleetSchema), newer = std::to_string(kFleetSchema + 1);
    for (int run = 0; run < 2; ++run) {
        const ProgramRun init = Init();
        EXPECT_EQ(init.status, 0) << init.printed;
        EXPECT_NE(init.printed.find("schema of version " + current), std::string::npos) << init.printed;
    }
    EXPECT_EQ(database.Query("SELECT version FROM korrin_schema ORDER BY version"),
              (std::vector<std::string>{"1", current}));
    EXPECT_EQ(database.Value("SELECT count(*) FROM korrin_minute"), "1");
    EXPECT_EQ(database.Value("SELECT bool_and(relrowsecurity) FROM pg_class "
                             "WHERE relname IN ('korrin_minute', 'korrin_gap', 'korrin_unit_state')"),
              "t");
    EXPECT_EQ(database.Value("SELECT count(*) FROM korrin_consumption WHERE period = 'day'"), "1");
    EXPECT_EQ(database.Value("SELECT count(*) FROM korrin_owner"), "0");
    database.Query("UPDATE korrin_schema SET version = " + newer + " WHERE version = " + current);
    const ProgramRun init = Init();
    EXPECT_EQ(init.status, 1);
    EXPECT_NE(init.printed.find("schema version " + newer + ", made by a newer korrin-bridge; this one knows version " +
                                current),
              std::string::npos)
        << init.printed;
    // The bridge counts on and ships nothing.
    Bridge bridge(config);
    ASSERT_FALSE(bridge.Port().empty());
    EXPECT_TRUE(bridge.Said("schema version " + newer + ", made by a newer korrin-bridge"));
    Count(bridge);
    EXPECT_EQ(bridge.Sample("korrin_fleet_up"), 0);
    EXPECT_EQ(database.Value("SELECT count(*) FROM korrin_unit_state"), "0");
}

// Killed at each step of the first shipment, the bridge sends that batch
// again when restarted: the rows the database committed are found equal and
// the history is there once.
TEST_F(FleetProcessTest, AShipmentKilledAtEveryStepIsThereOnceAfterARestart) {
    for (const char* point : {"fleet.before_send", "fleet.before_commit", "fleet.before_mark"}) {
        SCOPED_TRACE(point);
        ASSERT_EQ(Init().status, 0);
        WriteHistory(300);
        {
            Bridge crashing(config, {std::string("KORRIN_BRIDGE_CRASH_AT=") + point});
            EXPECT_TRUE(crashing.Said(std::string("ended at ") + point));
        }
        EXPECT_EQ(database.Value("SELECT count(*) FROM korrin_minute"),
                  std::string(point) == std::string("fleet.before_mark") ? "300" : "0")
            << "committed only past the COMMIT";
        Bridge bridge(config);
        ASSERT_FALSE(bridge.Port().empty());
        Count(bridge);
        ASSERT_TRUE(WaitFor([&] { return bridge.Shipped(); }));
        ExpectStateShipped(bridge);
        EXPECT_EQ(bridge.Printed().find("stored in the fleet's database with other values"), std::string::npos);
        EXPECT_EQ(bridge.Stop(), 0);
        ExpectAsLedger();
        database.Query("DROP FUNCTION korrin_as_bridge, korrin_claim, korrin_hand_over, korrin_let_go, korrin_taken");
        database.Query("DROP TABLE korrin_minute, korrin_gap, korrin_unit_state, korrin_owner, korrin_schema CASCADE");
        std::filesystem::remove(ledger);
        std::filesystem::remove(ledger + "-wal");
        std::filesystem::remove(ledger + "-shm");
    }
}

// The marks lost, as with a ledger put back from a backup: everything is sent
// again, and the database is as it was.
TEST_F(FleetProcessTest, ARowSentAgainChangesNothing) {
    ASSERT_EQ(Init().status, 0);
    WriteHistory(120);
    {
        Bridge bridge(config);
        ASSERT_TRUE(WaitFor([&] { return bridge.Shipped(); }));
        EXPECT_EQ(bridge.Stop(), 0);
    }
    const std::vector<std::string> before = DatabaseMinutes(), gapsBefore = DatabaseGaps();
    ASSERT_GE(before.size(), 120u);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ledger.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM shipped; UPDATE gap SET shipped = 0", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    Bridge bridge(config);
    ASSERT_TRUE(WaitFor([&] { return bridge.Shipped(); }));
    EXPECT_EQ(bridge.Stop(), 0);
    // A minute of the test's own may have closed and shipped since: the rows
    // there before are as they were.
    std::vector<std::string> after = DatabaseMinutes(), gapsAfter = DatabaseGaps();
    ASSERT_GE(after.size(), before.size());
    after.resize(before.size());
    EXPECT_EQ(after, before);
    ASSERT_GE(gapsAfter.size(), gapsBefore.size());
    gapsAfter.resize(gapsBefore.size());
    EXPECT_EQ(gapsAfter, gapsBefore);
    ExpectAsLedger();
}

// A row for a key the ledger has, with another total: neither overwritten nor
// passed over; the unit is named in the log and on /metrics, and nothing
// more of it is shipped.
TEST_F(FleetProcessTest, AConflictingRowStopsTheUnitsShipping) {
    SimulatorProcess other{{"--control", "0", "--rate", "0"}};
    const std::string otherUnit = "127.0.0.1:" + other.Port();
    config = Config({unit, otherUnit});
    ASSERT_EQ(Init().status, 0);
    WriteHistory(60, otherUnit);
    WriteHistory(60);
    const std::vector<std::string> minute = LedgerRows(
        ledger, "SELECT minute FROM minute WHERE unit = (SELECT id FROM unit WHERE address = '" + unit +
                    "') ORDER BY minute LIMIT 1 OFFSET 10");
    ASSERT_EQ(minute.size(), 1u);
    database.Query("INSERT INTO korrin_minute VALUES ('" + std::string(kSite) + "', '" + kBridge + "', '" + unit +
                   "', to_timestamp(" + minute.front() + " * 60), 999999, 999999)");
    Bridge bridge(config);
    ASSERT_FALSE(bridge.Port().empty());
    EXPECT_TRUE(bridge.Said("unit " + unit + ": the minute of "));
    EXPECT_TRUE(bridge.Said("is stored in the fleet's database with other values than the ledger's"));
    EXPECT_TRUE(WaitFor([&] { return bridge.Sum("korrin_fleet_conflict_info") == 1; }));
    EXPECT_NE(bridge.Metrics().find("korrin_fleet_conflict_info{unit=\"" + unit + "\""), std::string::npos);
    Count(bridge);
    EXPECT_GE(bridge.Sample("korrin_fleet_backlog_rows").value_or(0), 60);
    const std::string of = "WHERE unit = '" + unit + "'";
    EXPECT_EQ(database.Value("SELECT count(*) FROM korrin_minute " + of), "1");
    EXPECT_EQ(database.Value("SELECT total FROM korrin_minute " + of), "999999") << "never overwritten";
    EXPECT_EQ(database.Value("SELECT count(*) FROM korrin_gap " + of), "0");
    EXPECT_EQ(database.Value("SELECT count(*) FROM korrin_unit_state " + of), "0") << "nor its state";
    // The other unit ships on.
    // Its history, and any minute of the test's own that has closed since.
    EXPECT_TRUE(WaitFor([&] {
        return std::stoi(database.Value("SELECT count(*) FROM korrin_minute WHERE unit = '" + otherUnit + "'")) >= 60;
    }));
    EXPECT_TRUE(WaitFor([&] {
        return database.Value("SELECT count(*) FROM korrin_unit_state WHERE unit = '" + otherUnit + "'") == "1";
    }));
}

// A unit taken out of the configuration: the ledger's history of it ships
// all the same, its last minute too, the log says so, and once shipped the
// prune lets it go as any other, here at the bridge's next start.
TEST_F(FleetProcessTest, AUnitNoLongerConfiguredShipsItsHistoryThenItIsLetGo) {
    const std::string removed = "127.0.0.9:10003";
    ASSERT_EQ(Init().status, 0);
    WriteHistory(60, removed);
    const std::string of = "(SELECT id FROM unit WHERE address = '" + removed + "')";
    const std::vector<std::string> minutes =
        LedgerRows(ledger, "SELECT minute, total FROM minute WHERE unit = " + of + " ORDER BY minute");
    ASSERT_EQ(minutes.size(), 60u);
    {
        Bridge bridge(config);
        ASSERT_FALSE(bridge.Port().empty());
        EXPECT_TRUE(bridge.Said("fleet: unit " + removed + " is in the ledger but not counted here: its 61 rows"));
        ASSERT_TRUE(WaitFor([&] { return bridge.Shipped(); }));
        // The unit it counts is taken over once claimed: its reading is then
        // the ledger's newest, from which the next start's prune reckons.
        ASSERT_TRUE(WaitFor([&] { return bridge.Sample("korrin_up") == 1; }));
        EXPECT_EQ(bridge.Stop(), 0);
    }
    EXPECT_EQ(database.Query("SELECT (extract(epoch FROM minute) / 60)::bigint || '|' || total FROM korrin_minute "
                             "WHERE unit = '" + removed + "' ORDER BY minute"),
              minutes);
    EXPECT_EQ(database.Value("SELECT count(*) FROM korrin_gap WHERE unit = '" + removed + "'"), "1");
    Bridge bridge(config);
    ASSERT_TRUE(WaitFor([&] { return bridge.Shipped(); }));
    EXPECT_EQ(bridge.Printed().find("fleet: unit " + removed), std::string::npos) << "nothing of it is left to ship";
    EXPECT_TRUE(WaitFor([&] {
        return LedgerRows(ledger, "SELECT count(*) FROM minute WHERE unit = " + of) == std::vector<std::string>{"0"};
    })) << "its minutes, older than history_days and shipped, are let go";
}

// The database away from the start: the bridge counts on, keeps the history
// its history_days would let go, and ships the backlog in batches of
// thousands of rows once the database is back.
TEST_F(FleetProcessTest, TheBacklogShipsOnceTheDatabaseIsBack) {
    ASSERT_EQ(Init().status, 0);
    const int minutes = 7000; // more than one batch
    WriteHistory(minutes);
    database.Stop();
    Bridge bridge(config);
    ASSERT_FALSE(bridge.Port().empty());
    EXPECT_TRUE(bridge.Said("fleet: cannot connect to the fleet's database"));
    Count(bridge);
    EXPECT_EQ(bridge.Sample("korrin_fleet_up"), 0);
    EXPECT_GE(bridge.Sample("korrin_fleet_backlog_rows").value_or(0), minutes + 1);
    EXPECT_GE(bridge.Sample("korrin_fleet_backlog_seconds").value_or(0), kHistoryEndsDaysAgo * 86400);
    EXPECT_NE(bridge.Metrics().find("korrin_fleet_problem_info{problem=\"cannot connect"), std::string::npos);
    EXPECT_TRUE(bridge.Said("No such file or directory Is the server running locally"))
        << "libpq's words on one line, as the log and the label hold them";
    EXPECT_EQ(LedgerRows(ledger, "SELECT count(*) FROM minute WHERE minute < unixepoch() / 60 - 1440").front(),
              std::to_string(minutes))
        << "nothing unshipped is let go, however old";
    database.Start();
    ASSERT_TRUE(WaitFor([&] { return bridge.Shipped(); }));
    EXPECT_TRUE(bridge.Said("fleet: shipping to the database"));
    EXPECT_EQ(bridge.Sample("korrin_fleet_backlog_seconds"), 0);
    // Away again while the bridge ships, and back.
    database.Stop();
    ASSERT_TRUE(WaitFor([&] { return bridge.Sample("korrin_fleet_up") == 0; }));
    Count(bridge);
    database.Start();
    ASSERT_TRUE(WaitFor([&] { return bridge.Shipped(); }));
    ExpectStateShipped(bridge);
    EXPECT_EQ(bridge.Stop(), 0);
    ExpectAsLedger();
}

// Once its minute is closed, the last reading's total is in the database's
// minutes too: libfaketime moves the bridge's wall clock past it.
TEST_F(FleetProcessTest, TheMinutesAddUpToWhatTheUnitCounted) {
    if (kSanitizedBuild)
        GTEST_SKIP() << "libfaketime would come before the sanitizer's runtime, which must come first";
    ASSERT_EQ(Init().status, 0);
    const std::string offset = folder.Write("faketime", "+0");
    Bridge bridge(config, {"LD_PRELOAD=" KORRIN_FAKETIME_PATH, "FAKETIME_TIMESTAMP_FILE=" + offset,
                           "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"});
    ASSERT_FALSE(bridge.Port().empty());
    Count(bridge);
    const std::string counted = std::to_string(control.Units().front().pulsesCounted);
    ASSERT_EQ(std::rename(folder.Write("faketime.next", "+150").c_str(), offset.c_str()), 0);
    EXPECT_TRUE(WaitFor([&] {
        return database.Value("SELECT coalesce(sum(pulses), 0) FROM korrin_minute WHERE unit = '" + unit + "'") ==
               counted;
    })) << "counted " << counted;
    ExpectStateShipped(bridge);
    EXPECT_EQ(bridge.Stop(), 0);
    ExpectAsLedger();
}

// A primary with a synchronous standby, and a bridge whose string names the
// standby first and no target_session_attrs: its own default takes it to
// the primary, and after the failover to the standby promoted.
class FleetFailoverTest : public FleetProcessTest {
public:
    PostgresServer standby{PostgresServer::StandbyOf{database}};

    // The bridge's sessions on the server waiting for a synchronous standby.
    std::string WaitingForAStandby(const PostgresServer& server) {
        return server.Value("SELECT count(*) FROM pg_stat_activity "
                            "WHERE application_name = 'korrin-bridge' AND wait_event = 'SyncRep'");
    }
};

// The primary killed in the middle of a backlog's shipping, with a batch's
// COMMIT carried out on the primary and sent to the standby but not yet
// answered: the standby's replay is paused, and the primary answers only
// once the standby has applied it. Promoted, the standby has that batch; the
// bridge, which never saw it answered, finds the standby by itself and sends
// the batch again from its mark: found there, not a conflict. Until the
// promoted standby's synchronous_standby_names is cleared its commits wait
// for a standby it does not have; then the rest ships, each row once.
TEST_F(FleetFailoverTest, ThePromotedStandbyHasEveryRowOnceAfterThePrimaryIsKilledMidShipping) {
    config = Config({unit}, standby.Connection(database));
    ASSERT_EQ(Init().status, 0);
    WriteHistory(12000); // batches before the kill and after it
    Bridge bridge(config, {"KORRIN_BRIDGE_PAUSE_AT=fleet.before_commit:2"});
    ASSERT_FALSE(bridge.Port().empty());
    Rate(300); // counting on through all that follows
    ASSERT_TRUE(bridge.Said("paused at fleet.before_commit"));
    ASSERT_TRUE(WaitFor([&] { return Stopped(bridge.Pid()); })) << "stopped before it is sent SIGCONT";
    standby.Query("SELECT pg_wal_replay_pause()");
    ASSERT_TRUE(WaitFor([&] { return standby.Value("SELECT pg_get_wal_replay_pause_state()") == "paused"; }));
    ASSERT_EQ(::kill(bridge.Pid(), SIGCONT), 0);
    ASSERT_TRUE(WaitFor([&] { return WaitingForAStandby(database) == "1"; })) << "the second batch's COMMIT waits";
    // The COMMIT is on the standby's disk, to be applied when it is promoted.
    ASSERT_TRUE(WaitFor([&] {
        return database.Value("SELECT bool_and(flush_lsn >= pg_current_wal_flush_lsn()) FROM pg_stat_replication") ==
               "t";
    }));
    const std::string of = "(SELECT id FROM unit WHERE address = '" + unit + "')";
    const std::vector<std::string> mark = LedgerRows(ledger, "SELECT minute FROM shipped WHERE unit = " + of);
    ASSERT_EQ(mark.size(), 1u) << "the first batch was answered";
    database.Kill();
    standby.Promote();
    ASSERT_TRUE(WaitFor([&] { return WaitingForAStandby(standby) == "1"; }))
        << "the bridge found the promoted standby, whose commits wait for a standby of its own";
    shippedTo = &standby;
    const std::vector<std::string> stored = DatabaseMinutes();
    ASSERT_FALSE(stored.empty());
    EXPECT_GT(std::stoll(stored.back()), std::stoll(mark.front()))
        << "the batch the bridge never saw answered is on the standby";
    EXPECT_EQ(LedgerRows(ledger, "SELECT minute FROM shipped WHERE unit = " + of), mark);
    standby.Query("ALTER SYSTEM SET synchronous_standby_names = ''");
    standby.Query("SELECT pg_reload_conf()");
    Count(bridge);
    ASSERT_TRUE(WaitFor([&] { return bridge.Shipped(); }));
    ExpectStateShipped(bridge);
    EXPECT_EQ(bridge.Printed().find("stored in the fleet's database with other values"), std::string::npos);
    const std::string printed = bridge.Printed();
    const std::string shipping = "fleet: shipping to the database";
    EXPECT_NE(printed.find(shipping, printed.find(shipping) + 1), std::string::npos)
        << "shipping again after the failover";
    EXPECT_EQ(bridge.Stop(), 0);
    ExpectAsLedger();
}

} // namespace
