// The fleet's database as each role may use it, with the roles made by the
// manual's own statements: a bridge's role inserts and reads its own rows and
// is refused the rest, the reader reads all and writes nothing, and a real
// bridge ships as its role with its password over verified TLS, the password
// shown nowhere, and is refused a server whose certificate its CA did not sign
// or a role of another name than its own.
#include "bridge/fleet_database.h"
#include "bridge/ledger.h"
#include "tests/bridge/bridge_process.h"
#include "tests/bridge/fleet_roles.h"
#include "tests/bridge/postgres_server.h"
#include "tests/support/program_run.h"
#include "tests/support/simulator_control.h"
#include "tests/support/simulator_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

constexpr const char* kSite = "plant";
// These names serve both as [fleet] bridge names and as database roles, since a bridge may store
// rows only under the name of the role it connects as. Several statements below spell out 'plant',
// 'hall-1' and 'hall-2' as literals, so a changed constant needs those changed too.
constexpr const char* kBridge = "hall-1";
constexpr const char* kOther = "hall-2";
constexpr const char* kReader = "dashboard";
// The history's minutes end half an hour ago, before any the bridge counts.
constexpr int kHistoryMinutes = 30;
// Tells the history's gap apart from others that could be recorded for the same unit, so that it
// can be counted alone.
constexpr const char* kHistoryGap = "a gap of the history";

// A password a role's statement must quote, as a hand might choose it.
std::string Password(const std::string& role) { return role + "'s pass word 7731"; }

// What the statement did as the role: "refused: " and the server's words,
// the first value it returned, or "changed " and the rows it changed.
std::string AsRole(const PostgresServer& server, const std::string& role, const std::string& statement) {
    // Each call opens a connection of its own, so a SET ROLE in one statement cannot carry over
    // into the next. PQconnectdb hands back an object even when the connection fails, which is why
    // the failure path also calls PQfinish.
    PGconn* connection = PQconnectdb(server.Connection(role).c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        const std::string words = PQerrorMessage(connection);
        PQfinish(connection);
        return "cannot connect: " + words;
    }
    // PQexec takes several statements separated by semicolons and returns the result of the last
    // one run, stopping at the first error. "SET ROLE korrin_bridge; INSERT ..." therefore yields
    // the outcome of the INSERT, or of SET ROLE if that is what was refused.
    PGresult* result = PQexec(connection, statement.c_str());
    std::string outcome;
    if (PQresultStatus(result) == PGRES_TUPLES_OK)
        outcome = PQntuples(result) ? PQgetvalue(result, 0, 0) : "no row";
    else if (PQresultStatus(result) == PGRES_COMMAND_OK)
        outcome = std::string("changed ") + PQcmdTuples(result);
    else
        outcome = std::string("refused: ") + PQresultErrorMessage(result);
    // The values and error words belong to the result, so they are copied into outcome before it
    // is cleared.
    PQclear(result);
    PQfinish(connection);
    return outcome;
}

// Read as binary and kept in a std::string, so the NUL bytes that separate entries in /proc's
// cmdline and environ don't cut the text short. A file that cannot be opened gives empty text, so
// a caller that searches for something absent must also check for that.
std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One server for every test here: each works on rows of its own, and the
// roles and schema are made once.
class FleetRightsTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        server = std::make_unique<PostgresServer>(PostgresServer::Listen::SocketAndTls);
        const std::vector<std::string> statements = ManualsRoleStatements();
        // The statements are picked by position below, so a manual with more or fewer of them has
        // to stop the setup here, before an index is wrong.
        ASSERT_EQ(statements.size(), 3u) << "the roles made once, a bridge's and a reader's";
        for (const char* bridge : {kBridge, kOther})
            server->Query(ForRole(statements[1], bridge, Password(bridge)));
        server->Query(ForRole(statements[2], kReader, Password(kReader)));
        // The schema is made over the server's own connection and not as a bridge's role, so its
        // tables belong to neither bridge nor reader. The cases that expect "must be owner of
        // table" rest on this.
        FleetSettings owner;
        owner.database = server->Connection();
        owner.bridge = kBridge;
        FleetDatabase database(owner);
        // Init returns a message when it fails and nothing when it succeeds.
        const std::optional<std::string> fault = database.Init();
        ASSERT_FALSE(fault) << *fault;
    }
    // Destroys the server when the suite ends instead of leaving it to the destruction of static
    // objects at exit.
    static void TearDownTestSuite() { server.reset(); }

    static std::unique_ptr<PostgresServer> server;

    // GoogleTest builds a new fixture for each test, so folder, simulator and ledger are fresh
    // while the server is shared. Members are initialized in the order declared: control and unit
    // need the simulator running, and ledger needs the folder, so they must stay after them.
    TemporaryFolder folder;
    SimulatorProcess simulator{{"--control", "0", "--rate", "0"}};
    SimulatorControl control{simulator};
    std::string unit = "127.0.0.1:" + simulator.Port();
    std::string ledger = folder.Path() + "/ledger.sqlite";

    // A bridge's configuration, connecting over TLS as its role, or the one
    // given, with the role's password from a file.
    std::string Config(const std::string& bridge, const std::string& caFile, const std::string& role = {}) {
        // Bridge and role differ only when a caller names a role. The password written is the
        // role's, so the login itself can succeed even where the bridge's name does not match.
        const std::string as = role.empty() ? bridge : role;
        const std::string password = folder.Write("fleet-password", Password(as) + "\n");
        // Port 0 lets the system choose a free port for the metrics, which the tests get from
        // Port(). The short intervals keep the waits for readings and shipments brief.
        return folder.Write("bridge.toml", "ledger = \"" + ledger + "\"\nmetrics_listen = \"127.0.0.1:0\"\n"
                                           "[fleet]\ndatabase = \"" + server->TlsConnection(as, caFile) +
                                               "\"\nbridge = \"" + bridge + "\"\nsite = \"" + kSite +
                                               "\"\npassword_file = \"" + password + "\"\nship_interval = 0.2\n"
                                               "[[unit]]\naddress = \"" + unit + "\"\ninterval = 0.2\n");
    }

    // Minutes of the unit's, and a gap, in the ledger before the bridge starts.
    void WriteHistory() {
        // The ledger is local to this method, so this process has let go of it before a bridge is
        // started on the same file.
        Ledger history(ledger, Ledger::Use::Keep);
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        // Rounds down to a whole minute an hour back. With now at 7245, 120.75 - 60 is 60.75, so
        // start is 3600; the thirty readings run from 3601 to 5341 and their last minute ends at
        // 5400, a little over half an hour before now.
        const double start = std::floor(now / 60 - 2 * kHistoryMinutes) * 60;
        std::vector<LedgerEntry> entries;
        for (int minute = 0; minute < kHistoryMinutes; ++minute) {
            UnitRecord record;
            // Totals run from 0 to 145 in steps of 5; the shipping test waits for a total above
            // that last value.
            record.total = 5 * minute;
            record.measurement = Measurement::Held;
            record.epoch = 1;
            record.readAt = start + minute * 60 + 1;
            std::optional<Gap> gap;
            // Minute 15 is read at start + 901, so its gap runs from start + 871 to start + 881,
            // inside the minute before.
            if (minute == kHistoryMinutes / 2)
                gap = Gap{record.readAt - 30, record.readAt - 20, 10, kHistoryGap};
            entries.push_back({unit, record, gap});
        }
        history.Save(entries, false);
    }

    // Counts as the server's own connection, not as a bridge's role, so row policies don't hide
    // rows from it. The unit's address holds the port of this test's simulator, which keeps other
    // rows on the shared server out of the count. The default "true" gives the final AND something
    // to join.
    std::string Count(const std::string& table, const std::string& bridge, const std::string& where = "true") {
        return server->Value("SELECT count(*) FROM " + table + " WHERE bridge = '" + bridge + "' AND unit = '" + unit +
                             "' AND " + where);
    }
    // The cut at 20 minutes lies between the history, which ended about 30 minutes ago, and the
    // minutes a bridge counts while the test runs, so only the history is counted.
    std::string HistoryMinutes() { return Count("korrin_minute", kBridge, "minute < now() - interval '20 minutes'"); }
};

// A static member that is not inline needs this definition outside the class; it stays null until
// SetUpTestSuite fills it.
std::unique_ptr<PostgresServer> FleetRightsTest::server;

TEST_F(FleetRightsTest, ABridgesRoleWritesItsOwnHistoryOnceAndReadsNoOthers) {
    // Both bridges get the same rows under their own names, so each refusal or empty count below
    // concerns a row that exists.
    for (const char* bridge : {kBridge, kOther})
        server->Query("INSERT INTO korrin_minute VALUES ('plant', '" + std::string(bridge) +
                      "', 'seeded', '2026-12-01 10:00+00', 5, 5);"
                      "INSERT INTO korrin_gap VALUES ('plant', '" + bridge +
                      "', 'seeded', '2026-12-01 10:00+00', '2026-12-01 10:01+00', 3, 'the unit restarted');"
                      "INSERT INTO korrin_unit_state VALUES ('plant', '" + bridge +
                      "', 'seeded', 5, NULL, 0, true, '2026-12-01 10:01+00')");
    // All three tables as one text, ordered so that equal contents give equal text. Joining with
    // || gives NULL if any part is NULL, and string_agg over no rows is NULL, so the seeded rows
    // in each table are needed for the comparison to mean anything.
    const std::string everything =
        "SELECT (SELECT string_agg(concat_ws(',', bridge, unit, minute, total, pulses), ';' ORDER BY bridge, unit) "
        "FROM korrin_minute) || (SELECT string_agg(concat_ws(',', bridge, unit, start, \"end\", estimate, why), ';' "
        "ORDER BY bridge, unit) FROM korrin_gap) || (SELECT string_agg(concat_ws(',', bridge, unit, total, rate, "
        "read_at), ';' ORDER BY bridge, unit) FROM korrin_unit_state)";
    const std::string before = server->Value(everything);
    // These prefixes end inside an open quote, so each case goes on with the bridge's name and
    // closes it.
    const std::string minuteOf = "INSERT INTO korrin_minute VALUES ('plant', '";
    const std::string stateOf = "INSERT INTO korrin_unit_state VALUES ('plant', '";
    // Two kinds of refusal are told apart: a right the role lacks on the whole object, and a new
    // row that the row policy rejects. A third outcome is no error at all: another bridge's rows
    // are invisible, so an UPDATE aimed at them reports "changed 0".
    const std::string denied = "refused: ERROR:  permission denied for ";
    const std::string policy = "refused: ERROR:  new row violates row-level security policy for table ";
    // The cases run in order and some build on earlier ones: the first insert of 'own' changes one
    // row, and its repeat meets that row and changes none. The state's upsert reports one row both
    // times, because DO UPDATE counts the row it updates.
    struct Case {
        const char* role;
        std::string statement;
        std::string outcome; // a refusal begins so; anything else is exact
    } cases[] = {
        // What a bridge ships: its own rows, its own state upserted.
        {kBridge, minuteOf + "hall-1', 'own', '2026-12-01 10:00+00', 1, 1) ON CONFLICT DO NOTHING", "changed 1"},
        {kBridge, minuteOf + "hall-1', 'own', '2026-12-01 10:00+00', 1, 1) ON CONFLICT DO NOTHING", "changed 0"},
        {kBridge, stateOf + "hall-1', 'own', 1, NULL, 0, true, NULL) ON CONFLICT (site, bridge, unit) "
                            "DO UPDATE SET total = excluded.total",
         "changed 1"},
        {kBridge, stateOf + "hall-1', 'own', 2, NULL, 0, true, NULL) ON CONFLICT (site, bridge, unit) "
                            "DO UPDATE SET total = excluded.total",
         "changed 1"},
        {kBridge, "SELECT count(*) FROM korrin_minute WHERE unit = 'seeded'", "1"},
        {kBridge, "SELECT max(version) FROM korrin_schema", std::to_string(kFleetSchema)},
        // Its history stays as stored.
        {kBridge, "UPDATE korrin_minute SET total = 6 WHERE bridge = 'hall-1'", denied + "table korrin_minute"},
        {kBridge, "DELETE FROM korrin_minute WHERE bridge = 'hall-1'", denied + "table korrin_minute"},
        {kBridge, "UPDATE korrin_gap SET why = 'edited' WHERE bridge = 'hall-1'", denied + "table korrin_gap"},
        {kBridge, "DELETE FROM korrin_gap WHERE bridge = 'hall-1'", denied + "table korrin_gap"},
        {kBridge, "DELETE FROM korrin_unit_state WHERE bridge = 'hall-1'", denied + "table korrin_unit_state"},
        {kBridge, "UPDATE korrin_unit_state SET bridge = 'hall-2' WHERE bridge = 'hall-1'",
         denied + "table korrin_unit_state"},
        {kBridge, "TRUNCATE korrin_minute", denied + "table korrin_minute"},
        {kBridge, "UPDATE korrin_schema SET version = 1", denied + "table korrin_schema"},
        // Another bridge's rows it neither sees nor writes.
        {kBridge, "SELECT count(*) FROM korrin_minute WHERE bridge = 'hall-2'", "0"},
        {kBridge, "SELECT count(*) FROM korrin_gap WHERE bridge = 'hall-2'", "0"},
        {kBridge, "SELECT count(*) FROM korrin_unit_state WHERE bridge = 'hall-2'", "0"},
        {kBridge, "UPDATE korrin_unit_state SET total = 0 WHERE bridge = 'hall-2'", "changed 0"},
        {kBridge, minuteOf + "hall-2', 'forged', '2026-12-01 10:00+00', 1, 1)", policy + "\"korrin_minute\""},
        {kBridge, "INSERT INTO korrin_gap VALUES ('plant', 'hall-2', 'forged', '2026-12-01 10:00+00', "
                  "'2026-12-01 10:01+00', 3, 'forged')",
         policy + "\"korrin_gap\""},
        {kBridge, stateOf + "hall-2', 'forged', 1, NULL, 0, true, NULL)", policy + "\"korrin_unit_state\""},
        {kBridge, stateOf + "hall-2', 'seeded', 0, NULL, 0, true, NULL) ON CONFLICT (site, bridge, unit) "
                            "DO UPDATE SET total = excluded.total",
         policy + "\"korrin_unit_state\""},
        // Nor the schema's objects, nor another role's rights.
        {kBridge, "DROP TABLE korrin_gap", "refused: ERROR:  must be owner of table korrin_gap"},
        {kBridge, "ALTER TABLE korrin_minute DISABLE ROW LEVEL SECURITY",
         "refused: ERROR:  must be owner of table korrin_minute"},
        {kBridge, "CREATE TABLE korrin_more (x integer)", denied + "schema public"},
        {kBridge, "SET ROLE korrin_reader", "refused: ERROR:  permission denied to set role \"korrin_reader\""},
        // Its group's role, which it may become, stores nothing under its name.
        {kBridge, "SET ROLE korrin_bridge; " + minuteOf + "korrin_bridge', 'forged', '2026-12-01 10:00+00', 1, 1)",
         policy + "\"korrin_minute\""},
        {kBridge, "SET ROLE korrin_bridge; INSERT INTO korrin_gap VALUES ('plant', 'korrin_bridge', 'forged', "
                  "'2026-12-01 10:00+00', '2026-12-01 10:01+00', 3, 'forged')",
         policy + "\"korrin_gap\""},
        {kBridge, "SET ROLE korrin_bridge; " + stateOf + "korrin_bridge', 'forged', 1, NULL, 0, true, NULL)",
         policy + "\"korrin_unit_state\""},
        {kBridge, "SELECT count(*) FROM korrin_consumption", denied + "view korrin_consumption"},
        // The reader reads everything and writes nothing.
        {kReader, "SELECT count(*) FROM korrin_minute WHERE unit = 'seeded'", "2"},
        {kReader, "SELECT count(*) FROM korrin_gap WHERE unit = 'seeded'", "2"},
        {kReader, "SELECT count(*) FROM korrin_unit_state WHERE unit = 'seeded'", "2"},
        {kReader, "SELECT bridges FROM korrin_consumption WHERE unit = 'seeded' AND period = 'day'", "hall-1,hall-2"},
        {kReader, minuteOf + "dashboard', 'forged', '2026-12-01 10:00+00', 1, 1)", denied + "table korrin_minute"},
        {kReader, "UPDATE korrin_minute SET total = 6", denied + "table korrin_minute"},
        {kReader, "DELETE FROM korrin_gap", denied + "table korrin_gap"},
        {kReader, "UPDATE korrin_unit_state SET total = 0", denied + "table korrin_unit_state"},
        {kReader, "TRUNCATE korrin_unit_state", denied + "table korrin_unit_state"},
        {kReader, "DROP TABLE korrin_minute", "refused: ERROR:  must be owner of table korrin_minute"},
    };
    for (const Case& c : cases) {
        const std::string outcome = AsRole(*server, c.role, c.statement);
        // The server's message goes on after the quoted words, with at least a line end, so a
        // refusal is compared by its beginning.
        if (c.outcome.starts_with("refused: "))
            EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.role << ": " << c.statement << "\n" << outcome;
        else
            EXPECT_EQ(outcome, c.outcome) << c.role << ": " << c.statement;
    }
    // Done over the server's connection, since the bridge's role may not delete. Only the 'own'
    // rows are removed: a 'forged' row that got in would remain and make the comparison below
    // fail.
    server->Query("DELETE FROM korrin_minute WHERE unit = 'own'; DELETE FROM korrin_unit_state WHERE unit = 'own'");
    EXPECT_EQ(server->Value(everything), before) << "no row changed but its own, taken out again";
}

// The history is sent twice: the bridge is killed once the database has
// committed its first shipment, before its ledger marks it, so the rows go
// again and are found equal, as its role may read them.
TEST_F(FleetRightsTest, ABridgeShipsAsItsRoleOverVerifiedTlsWithThePasswordShownNowhere) {
    const std::string config = Config(kBridge, server->CaFile());
    WriteHistory();
    {
        // The inner block ends this process before the next bridge opens the same ledger.
        BridgeProcess crashing(config, {"KORRIN_BRIDGE_CRASH_AT=fleet.before_mark"});
        EXPECT_TRUE(crashing.Said("ended at fleet.before_mark"));
    }
    // All thirty minutes must be in the database already, or the next bridge would be sending them
    // for the first time and the resending would go untested.
    ASSERT_EQ(HistoryMinutes(), std::to_string(kHistoryMinutes));
    BridgeProcess bridge(config);
    ASSERT_FALSE(bridge.Port().empty());
    control.Post("/units/" + simulator.Port() + "/rate?pulses_per_second=300");
    // The history's last total is 145, so a higher one shows that the bridge has counted pulses of
    // its own. A sample not there yet counts as 0 and the wait goes on.
    ASSERT_TRUE(WaitFor([&] { return bridge.Sample("korrin_pulses_total").value_or(0) > 5 * (kHistoryMinutes - 1); }));
    // The total has to stand still, or it could move between reading the metric and reading the
    // database below.
    control.Post("/units/" + simulator.Port() + "/rate?pulses_per_second=0");
    // The state is upserted at each shipment: the one read last is there.
    EXPECT_TRUE(WaitFor([&] {
        // Sampled again at each try, since readings may still arrive after the rate drops. A
        // missing sample becomes "-1", which is not taken for a real total. Comparing with a
        // vector of one element also requires exactly one state row for the unit.
        const std::string total = std::to_string(static_cast<long long>(bridge.Sample("korrin_pulses_total").value_or(-1)));
        return bridge.Sample("korrin_fleet_up") == 1 && bridge.Sample("korrin_fleet_backlog_rows") == 0 &&
               server->Query("SELECT total FROM korrin_unit_state WHERE bridge = 'hall-1' AND unit = '" + unit + "'") ==
                   std::vector<std::string>{total};
    }));
    EXPECT_EQ(bridge.Printed().find("other values"), std::string::npos) << bridge.Printed();
    // Still thirty after the second sending: the repeated rows were not added again, and the
    // bridge's own new minutes are too recent to be counted.
    EXPECT_EQ(HistoryMinutes(), std::to_string(kHistoryMinutes));
    EXPECT_EQ(Count("korrin_gap", kBridge, "why = '" + std::string(kHistoryGap) + "'"), "1");
    // Gives one word for each connection of the role, so a second one would read "true,true" and
    // one without TLS "false". The bridge must still be running here, as it must for ps and /proc
    // below.
    EXPECT_EQ(server->Value("SELECT string_agg(ssl::text, ',') FROM pg_stat_ssl JOIN pg_stat_activity USING (pid) "
                            "WHERE usename = 'hall-1'"),
              "true")
        << "one connection, over TLS";

    const std::string password = Password(kBridge);
    // Lists every process with unlimited width, so a long command line is not cut off before a
    // password in it could show.
    const ProgramRun processes = RunProgram({"/usr/bin/ps", "-eww", "-o", "args"});
    ASSERT_EQ(processes.status, 0);
    // Without the bridge in the list, finding no password there would prove nothing.
    ASSERT_NE(processes.printed.find(config), std::string::npos) << "ps shows the bridge";
    for (const auto& [where, text] : std::vector<std::pair<std::string, std::string>>{
             {"the configuration", FileText(config)},
             {"the log", bridge.Printed()},
             {"/metrics", bridge.Metrics()},
             {"ps", processes.printed},
             {"its command line", FileText("/proc/" + std::to_string(bridge.Pid()) + "/cmdline")},
             {"its environment", FileText("/proc/" + std::to_string(bridge.Pid()) + "/environ")}}) {
        // An unreadable source would come back empty and pass the search below, so emptiness fails
        // first.
        EXPECT_FALSE(text.empty()) << where;
        EXPECT_EQ(text.find(password), std::string::npos) << "the password in " << where;
    }
    EXPECT_EQ(bridge.Stop(), 0);
}

TEST_F(FleetRightsTest, AServerCertificateTheCaDidNotSignIsRefused) {
    // Only the CA file is wrong: role, password and bridge name all agree, which leaves the
    // certificate as the reason for the refusal.
    BridgeProcess bridge(Config(kOther, server->WrongCaFile()));
    // The bridge comes up and serves its metrics although it cannot reach the fleet's database;
    // the checks below read the failure from there and from the log.
    ASSERT_FALSE(bridge.Port().empty());
    EXPECT_TRUE(bridge.Said("fleet: cannot connect to the fleet's database: connection to server at \"127.0.0.1\""));
    EXPECT_TRUE(bridge.Said("SSL error: certificate verify failed"));
    EXPECT_EQ(bridge.Sample("korrin_fleet_up"), 0);
    EXPECT_NE(bridge.Metrics().find("certificate verify failed"), std::string::npos);
    EXPECT_EQ(Count("korrin_unit_state", kOther), "0");
    // A fleet that was never reached does not make the bridge's own exit a failure.
    EXPECT_EQ(bridge.Stop(), 0);
}

TEST_F(FleetRightsTest, ABridgeConnectedAsAnotherRoleIsToldSo) {
    // The CA is the right one and the password file holds hall-1's password, so the connection is
    // made and only the bridge's name, hall-2, disagrees with the role.
    BridgeProcess bridge(Config(kOther, server->CaFile(), kBridge));
    ASSERT_FALSE(bridge.Port().empty());
    EXPECT_TRUE(bridge.Said("fleet: connected as the role hall-1, which may store no rows of the bridge hall-2: each "
                            "bridge connects as the role named as its [fleet] bridge"));
    EXPECT_EQ(bridge.Sample("korrin_fleet_up"), 0);
    // Counted under the configured name, hall-2, to show that nothing was stored for it through
    // the other role.
    EXPECT_EQ(Count("korrin_unit_state", kOther), "0");
    EXPECT_EQ(bridge.Stop(), 0);
}

} // namespace
