// Owned units in the fleet against korrin-sim and a real PostgreSQL: a unit
// counted by the one bridge of its site that claimed it first, the others
// refused before they touch it, the same address apart in two sites, a
// hand-over while pulses flow with none lost or doubled, and a take-over while
// the database was away stopped once the claim finds another owner.
#include "tests/bridge/bridge_process.h"
#include "tests/bridge/fleet_roles.h"
#include "tests/bridge/postgres_server.h"
#include "tests/support/program_run.h"
#include "tests/support/simulator_control.h"
#include "tests/support/simulator_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// The first value of the statement's first row in the ledger; empty without one.
std::string LedgerValue(const std::string& path, const std::string& statement) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* query = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    sqlite3_finalize(query);
    sqlite3_close(db);
    return value;
}

// Whether the process is held by a signal, as KORRIN_BRIDGE_PAUSE_AT leaves it.
bool Paused(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("State:", 0) == 0)
            return line.find("stopped") != std::string::npos;
    return false;
}

class Bridge : public BridgeProcess {
public:
    using BridgeProcess::BridgeProcess;
    double Total() const { return Sample("korrin_pulses_total").value_or(-1); }
    bool Owner(const std::string& unit, const std::string& owner) const {
        return Metrics().find("korrin_fleet_owner_info{unit=\"" + unit + "\",name=\"" + unit + "\",owner=\"" + owner +
                              "\"} 1") != std::string::npos;
    }
};

// Each test has sites of its own, so that one server serves them all.
class OwnersProcessTest : public ::testing::Test {
public:
    // A hand-over goes only to a bridge that can connect: hall-2's role, as
    // the manual makes it, is there for it, though the bridges here do not
    // connect as their roles.
    static void SetUpTestSuite() {
        database = std::make_unique<PostgresServer>();
        database->Query(ForRole(ManualsRoleStatements().at(1), "hall-2", "its password"));
    }
    static void TearDownTestSuite() { database.reset(); }
    static std::unique_ptr<PostgresServer> database;

    TemporaryFolder folder;
    SimulatorProcess simulator{{"--control", "0", "--rate", "0"}};
    SimulatorControl control{simulator};
    std::string unitPath = "/units/" + simulator.Port();
    std::string unit = "127.0.0.1:" + simulator.Port();
    std::string site = ::testing::UnitTest::GetInstance()->current_test_info()->name();

    // The configuration of a bridge of the site, with a ledger of its own.
    std::string Config(const std::string& bridge, const std::string& ofSite = {}) {
        const std::string text = "ledger = \"" + Ledger(bridge) + "\"\nmetrics_listen = \"127.0.0.1:0\"\n"
                                 "[fleet]\ndatabase = \"" + database->Connection() + "\"\nbridge = \"" + bridge +
                                 "\"\nsite = \"" + (ofSite.empty() ? site : ofSite) + "\"\nship_interval = 0.2\n"
                                 "[[unit]]\naddress = \"" + unit + "\"\ninterval = 0.2\n";
        return folder.Write(bridge + ".toml", text);
    }
    std::string Ledger(const std::string& bridge) { return folder.Path() + "/" + bridge + ".sqlite"; }
    void Init() {
        const ProgramRun init = RunProgram({KORRIN_BRIDGE_PATH, "--config", Config("init"), "fleet", "init"});
        ASSERT_EQ(init.status, 0) << init.printed;
    }
    void Rate(int pulsesPerSecond) { control.Post(unitPath + "/rate?pulses_per_second=" + std::to_string(pulsesPerSecond)); }
    UnitTruth Truth() { return control.Units().front(); }
    std::string Value(const std::string& statement) { return database->Value(statement); }
    // Whether the owners table has the site's unit the bridge's, waited for.
    bool Claimed(const std::string& bridge) {
        return WaitFor([&] {
            return Value("SELECT count(*) FROM korrin_owner WHERE site = '" + site + "' AND bridge = '" + bridge + "'") ==
                   "1";
        });
    }
    // Pulses flow until the bridge has counted some more, then stop.
    void Flow(const Bridge& bridge) {
        Rate(200);
        const double from = bridge.Total();
        ASSERT_TRUE(WaitFor([&] { return bridge.Total() > from; })) << "the bridge counts";
        Rate(0);
    }
    // The bridge's total comes to what the unit counted, less what it had
    // counted before the bridge was there.
    bool CountsAll(const Bridge& bridge, long long before = 0) {
        return WaitFor([&] { return bridge.Total() == static_cast<double>(Truth().pulsesCounted - before); });
    }
};
std::unique_ptr<PostgresServer> OwnersProcessTest::database;

TEST_F(OwnersProcessTest, ASecondBridgeOfTheSiteIsRefusedBeforeItTouchesTheUnit) {
    Init();
    Bridge first(Config("hall-1"));
    ASSERT_TRUE(first.Said("taken over"));
    Flow(first);
    ASSERT_TRUE(CountsAll(first));
    const long long setUpWrites = Truth().setUpWrites;
    Bridge second(Config("hall-2"));
    ASSERT_FALSE(second.Port().empty());
    EXPECT_TRUE(second.Said("owned by bridge hall-1 of the fleet: not read here"));
    EXPECT_TRUE(WaitFor([&] { return second.Owner(unit, "hall-1"); })) << second.Metrics();
    EXPECT_EQ(second.Sample("korrin_up"), 0);
    Flow(first);
    EXPECT_TRUE(CountsAll(first)) << "the first bridge's total untouched";
    EXPECT_EQ(Truth().setUpWrites, setUpWrites) << "the second never switched the unit's set-up";
    EXPECT_EQ(second.Total(), 0);
    EXPECT_EQ(second.Printed().find("taken over"), std::string::npos);
    EXPECT_EQ(Value("SELECT bridge FROM korrin_owner WHERE site = '" + site + "' AND unit = '" + unit + "'"), "hall-1");
    // Nor can it hand over what it does not own.
    const ProgramRun handOver =
        RunProgram({KORRIN_BRIDGE_PATH, "--config", Config("hall-2"), "hand-over", unit, "--to", "hall-3"});
    EXPECT_EQ(handOver.status, 1);
    EXPECT_NE(handOver.printed.find("is owned by hall-1, not by hall-2"), std::string::npos) << handOver.printed;
    EXPECT_EQ(Value("SELECT count(*) FROM korrin_unit_state WHERE site = '" + site + "' AND bridge = 'hall-2'"), "0");
}

TEST_F(OwnersProcessTest, OneAddressInTwoSitesIsCountedApart) {
    Init();
    Bridge north(Config("north-1", site + "-north"));
    ASSERT_TRUE(north.Said("taken over"));
    // The unit counts already as the other bridge set it up: nothing to switch.
    Bridge south(Config("south-1", site + "-south"));
    ASSERT_TRUE(WaitFor([&] { return south.Sample("korrin_up") == 1; }));
    Flow(north);
    for (const char* of : {"-north", "-south"}) {
        SCOPED_TRACE(of);
        EXPECT_EQ(Value("SELECT count(*) FROM korrin_owner WHERE site = '" + site + of + "'"), "1");
        EXPECT_TRUE(WaitFor([&] {
            return Value("SELECT count(*) FROM korrin_unit_state WHERE site = '" + site + of + "' AND total > 0") == "1";
        }));
    }
    EXPECT_EQ(north.Printed().find("owned by bridge"), std::string::npos);
    EXPECT_EQ(south.Printed().find("owned by bridge"), std::string::npos);
}

// A bridge name mistyped would have the unit let go to no one, and only a
// superuser could give it back: the hand-over is refused, and the owner
// counts on.
TEST_F(OwnersProcessTest, AHandOverToABridgeWithoutARoleIsRefused) {
    Init();
    Bridge owner(Config("hall-1"));
    ASSERT_TRUE(owner.Said("taken over"));
    ASSERT_TRUE(Claimed("hall-1"));
    const ProgramRun handOver =
        RunProgram({KORRIN_BRIDGE_PATH, "--config", Config("hall-1"), "hand-over", unit, "--to", "hall-9"});
    EXPECT_EQ(handOver.status, 1) << handOver.printed;
    EXPECT_NE(handOver.printed.find("bridge hall-9 has no role that may log in"), std::string::npos)
        << handOver.printed;
    EXPECT_EQ(Value("SELECT bridge || coalesce(handing_to, '') FROM korrin_owner WHERE site = '" + site + "'"), "hall-1");
    Flow(owner);
    EXPECT_TRUE(CountsAll(owner)) << "still counted by its owner";
    EXPECT_EQ(owner.Printed().find("let go"), std::string::npos);
}

// A unit handed over to a bridge gone for good is freed by hand, as the
// manual says, and the bridge that let it go claims it again: it takes the
// unit over as one new to its ledger, its total going on from its own.
TEST_F(OwnersProcessTest, AUnitFreedByHandIsCountedAgainByTheBridgeThatLetItGo) {
    Init();
    Bridge owner(Config("hall-1"));
    ASSERT_TRUE(owner.Said("taken over"));
    Flow(owner);
    ASSERT_TRUE(Claimed("hall-1"));
    const ProgramRun handOver =
        RunProgram({KORRIN_BRIDGE_PATH, "--config", Config("hall-1"), "hand-over", unit, "--to", "hall-2"});
    ASSERT_EQ(handOver.status, 0) << handOver.printed;
    ASSERT_TRUE(owner.Said("handed over to bridge hall-2 at its total"));
    const double handed = owner.Total();
    database->Query("DELETE FROM korrin_owner WHERE site = '" + site + "'");
    Flow(owner);
    EXPECT_GT(owner.Total(), handed);
    EXPECT_FALSE(owner.Owner(unit, "hall-2"));
    EXPECT_EQ(Value("SELECT bridge FROM korrin_owner WHERE site = '" + site + "'"), "hall-1");
}

// A bridge killed at its step of a hand-over: where it died.
struct HandOverRow {
    const char* name;
    const char* oldDiesAt; // the old owner, once it has let the unit go in its ledger
    const char* newDiesAt; // the new one, once it has taken the unit in its ledger
};

class HandOverTest : public OwnersProcessTest, public ::testing::WithParamInterface<HandOverRow> {
public:
    std::string site = std::string("hand-over-") + GetParam().name;
    // Started, and started again once killed at its step.
    void Keep(std::optional<Bridge>& bridge, const std::string& config, const char* diesAt) {
        if (!diesAt || !bridge->Said(std::string("ended at ") + diesAt))
            return;
        bridge.reset();
        bridge.emplace(config);
        ASSERT_FALSE(bridge->Port().empty());
    }
};

// The old owner's minutes add up to the total it handed over; the new one
// counts on from there and the unit's count then, so that its total is every
// pulse the unit counted, through the hand-over and either bridge's death.
TEST_P(HandOverTest, AHandOverWhilePulsesFlowLosesAndDoublesNone) {
    OwnersProcessTest::site = site;
    Init();
    const HandOverRow& row = GetParam();
    const std::string oldConfig = Config("hall-1"), newConfig = Config("hall-2");
    auto crashAt = [](const char* point) {
        return point ? std::vector<std::string>{std::string("KORRIN_BRIDGE_CRASH_AT=") + point} : std::vector<std::string>{};
    };
    std::optional<Bridge> old, next;
    old.emplace(oldConfig, crashAt(row.oldDiesAt));
    ASSERT_TRUE(old->Said("taken over"));
    next.emplace(newConfig, crashAt(row.newDiesAt));
    ASSERT_TRUE(next->Said("owned by bridge hall-1 of the fleet"));
    const long long setUpWrites = Truth().setUpWrites;
    Rate(200);
    ASSERT_TRUE(WaitFor([&] { return old->Total() > 0; }));
    const ProgramRun handOver = RunProgram({KORRIN_BRIDGE_PATH, "--config", oldConfig, "hand-over", unit, "--to", "hall-2"});
    ASSERT_EQ(handOver.status, 0) << handOver.printed;
    Keep(old, oldConfig, row.oldDiesAt);
    EXPECT_TRUE(old->Said("handed over to bridge hall-2 at its total"));
    EXPECT_TRUE(next->Said("handed over from hall-1: counting on from its total"));
    Keep(next, newConfig, row.newDiesAt);
    ASSERT_TRUE(WaitFor([&] { return next->Total() > old->Total(); })) << "the new owner counts on";
    Rate(0);
    EXPECT_TRUE(CountsAll(*next)) << "counted " << Truth().pulsesCounted << ", total " << next->Total();
    EXPECT_EQ(Truth().setUpWrites, setUpWrites) << "the measurement ran on through the hand-over";
    EXPECT_TRUE(WaitFor([&] { return old->Owner(unit, "hall-2"); }));
    const std::string handed = std::to_string(static_cast<long long>(old->Total()));
    EXPECT_TRUE(WaitFor([&] {
        return Value("SELECT sum(pulses) FROM korrin_minute WHERE site = '" + site + "' AND bridge = 'hall-1'") == handed;
    })) << "the old owner shipped its last minute";
    EXPECT_EQ(Value("SELECT total || ' ' || up FROM korrin_unit_state WHERE site = '" + site + "' AND bridge = 'hall-1'"),
              handed + " false")
        << "the old owner's state is its last, and it reads the unit no more";
    EXPECT_EQ(LedgerValue(Ledger("hall-2"), "SELECT total FROM shipped"), handed)
        << "the new owner's first minute holds only the pulses it counted";
    EXPECT_TRUE(WaitFor([&] {
        return Value("SELECT total FROM korrin_unit_state WHERE site = '" + site + "' AND bridge = 'hall-2'") ==
               std::to_string(Truth().pulsesCounted);
    }));
    EXPECT_TRUE(WaitFor([&] {
        return Value("SELECT bridge || coalesce(handed_total::text, '') FROM korrin_owner WHERE site = '" + site +
                     "'") == "hall-2";
    })) << "the handed state taken";
}

INSTANTIATE_TEST_SUITE_P(Steps, HandOverTest,
                         ::testing::Values(HandOverRow{"running", nullptr, nullptr},
                                           HandOverRow{"old_killed", "owners.after_let_go", nullptr},
                                           HandOverRow{"new_killed", nullptr, "owners.after_take"}),
                         [](const ::testing::TestParamInfo<HandOverRow>& info) { return info.param.name; });

TEST_F(OwnersProcessTest, ATakeOverWhileTheDatabaseWasAwayStopsOnceItsClaimFindsAnotherOwner) {
    Init();
    Bridge first(Config("hall-1"));
    ASSERT_TRUE(first.Said("taken over"));
    ASSERT_TRUE(Claimed("hall-1"));
    database->Stop();
    Bridge second(Config("hall-2"));
    EXPECT_TRUE(WaitFor([&] { return second.Sample("korrin_up") == 1; })) << "counting does not wait for the database";
    Flow(second);
    database->Start();
    EXPECT_TRUE(second.Said("owned by bridge hall-1 of the fleet, yet counted here while the database was away"));
    EXPECT_TRUE(WaitFor([&] { return second.Sum("korrin_fleet_conflict_info") == 1; }));
    EXPECT_TRUE(WaitFor([&] { return second.Owner(unit, "hall-1"); }));
    EXPECT_TRUE(WaitFor([&] { return LedgerValue(Ledger("hall-2"), "SELECT measurement FROM unit") == "3"; }))
        << "let go in the ledger, for a restart too";
    const double stopped = second.Total();
    Flow(first);
    EXPECT_EQ(second.Total(), stopped) << "its counting stopped";
    EXPECT_EQ(Value("SELECT count(*) FROM korrin_minute WHERE site = '" + site + "' AND bridge = 'hall-2'"), "0");
    EXPECT_EQ(Value("SELECT count(*) FROM korrin_unit_state WHERE site = '" + site + "' AND bridge = 'hall-2'"), "0");
}

// The new owner took the unit over on its own while the database was away,
// and the hand-over to it is done before its first shipment since: what it
// counted on its own, the old owner counted too. It counts on from the
// handed total and count in its place, and ships nothing of its own count.
TEST_F(OwnersProcessTest, AHandOverToABridgeThatCountedTheUnitWhileTheDatabaseWasAwayDoublesNone) {
    Init();
    Bridge old(Config("hall-1"));
    ASSERT_TRUE(old.Said("taken over"));
    ASSERT_TRUE(Claimed("hall-1"));
    Rate(200);
    ASSERT_TRUE(WaitFor([&] { return old.Total() > 0; }));
    database->Stop();
    Bridge next(Config("hall-2"), {"KORRIN_BRIDGE_PAUSE_AT=fleet.before_send"});
    ASSERT_TRUE(WaitFor([&] { return next.Total() > 0; })) << "counting does not wait for the database";
    database->Start();
    ASSERT_TRUE(next.Said("paused at fleet.before_send"));
    ASSERT_TRUE(WaitFor([&] { return Paused(next.Pid()); })) << "held before it is sent SIGCONT";
    const ProgramRun handOver =
        RunProgram({KORRIN_BRIDGE_PATH, "--config", Config("hall-1"), "hand-over", unit, "--to", "hall-2"});
    ASSERT_EQ(handOver.status, 0) << handOver.printed;
    ASSERT_TRUE(old.Said("handed over to bridge hall-2 at its total"));
    ASSERT_EQ(::kill(next.Pid(), SIGCONT), 0);
    EXPECT_TRUE(next.Said("handed over from hall-1: counting on from its total"));
    Rate(0);
    EXPECT_TRUE(CountsAll(next)) << "counted " << Truth().pulsesCounted << ", total " << next.Total();
    EXPECT_TRUE(WaitFor([&] {
        return Value("SELECT total FROM korrin_unit_state WHERE site = '" + site + "' AND bridge = 'hall-2'") ==
               std::to_string(Truth().pulsesCounted);
    }));
    EXPECT_EQ(Value("SELECT count(*) FROM korrin_minute WHERE site = '" + site +
                    "' AND bridge = 'hall-2' AND minute < (SELECT max(minute) FROM korrin_minute WHERE site = '" + site +
                    "' AND bridge = 'hall-1')"),
              "0")
        << "none of its own count shipped";
}

} // namespace
