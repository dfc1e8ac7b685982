// korrin-bridge as a process against korrin-sim's truth: after every kind of
// trouble, killed at every step of a reading and of a restart, the total in
// the ledger is exactly the pulses the unit counted; a ledger it cannot take
// or keep ends it with a message.
#include "bridge/ledger.h"
#include "tests/support/csv_fields.h"
#include "tests/support/http_client.h"
#include "tests/support/program_run.h"
#include "tests/bridge/bridge_process.h"
#include "tests/support/simulator_control.h"
#include "tests/support/simulator_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_for.h"
#include "tests/sanitized.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A report's bounds, without a sanitizer: the address space it may take, and
// the memory it may have held at most, many times what one line needs.
constexpr rlim_t kMostMemory = rlim_t(1) << 30;
constexpr long kMostResident = 64L << 20;

// The bridge with the test's configuration; crashAt, when given, is the
// fault point where it ends itself with SIGKILL.
class Bridge : public BridgeProcess {
public:
    explicit Bridge(const std::string& config, const std::string& crashAt = {})
        : BridgeProcess(config, crashAt.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{"KORRIN_BRIDGE_CRASH_AT=" + crashAt}) {}
    std::optional<double> Total() const { return Sample("korrin_pulses_total"); }
};

// Public, as the cases' troubles are told as functions of the fixture.
class BridgeProcessTest : public ::testing::Test {
public:

    TemporaryFolder folder;
    SimulatorProcess simulator{{"--control", "0", "--rate", "0"}};
    SimulatorControl control{simulator};
    std::string unitPath = "/units/" + simulator.Port();

    std::string Config(double interval = 0.2) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "ledger = \"%s/ledger.sqlite\"\nmetrics_listen = \"127.0.0.1:0\"\n"
                      "[[unit]]\naddress = \"127.0.0.1:%s\"\nname = \"Hall 1\"\ninterval = %g\n",
                      folder.Path().c_str(), simulator.Port().c_str(), interval);
        return folder.Write("bridge.toml", text);
    }
    UnitTruth Truth() { return control.Units().front(); }
    void Rate(int pulsesPerSecond) { control.Post(unitPath + "/rate?pulses_per_second=" + std::to_string(pulsesPerSecond)); }

    // Pulses flow until the bridge has read some, then stop; the bridge must
    // then come to the simulator's count exactly, and stay there.
    void ExpectExact(const Bridge& bridge, const char* after) {
        SCOPED_TRACE(after);
        Rate(0);
        long long counted = 0;
        EXPECT_TRUE(WaitFor([&] {
            counted = Truth().pulsesCounted;
            std::optional<double> total = bridge.Total();
            return total && *total == static_cast<double>(counted);
        })) << "counted " << counted << ", total " << bridge.Total().value_or(-1);
        EXPECT_TRUE(Truth().measuring);
    }
    void Flow(const Bridge& bridge, int pulsesPerSecond) {
        Rate(pulsesPerSecond);
        const double from = bridge.Total().value_or(0);
        ASSERT_TRUE(WaitFor([&] { return bridge.Total().value_or(0) > from; })) << "the bridge counts";
    }
};

// A power cycle, an overflow or another unit at the address loses what the
// unit counted since the last reading: those come while no pulse arrives,
// once the bridge has read them all (quiet). So does a garbled count, which
// must add nothing. The others come with pulses arriving, none of which may
// be lost.
TEST_F(BridgeProcessTest, TheTotalIsWhatTheUnitCountedAfterTroubleOfEveryKind) {
    struct Case {
        const char* what;
        std::function<void(BridgeProcessTest&)> trouble;
        bool quiet; // comes once the bridge has read every pulse, and none arrives until it has read twice more
        bool gap;   // a gap on record
    } cases[] = {
        {"a plain run", [](BridgeProcessTest&) {}, false, false},
        {"a unit restarted as by a power cycle", [](BridgeProcessTest& t) { t.control.Post(t.unitPath + "/restart"); },
         true, true},
        {"a forced overflow", [](BridgeProcessTest& t) { t.control.Post(t.unitPath + "/overflow"); }, true, true},
        {"a pause longer than a reading's time-out",
         [](BridgeProcessTest& t) { t.control.Post(t.unitPath + "/pause?seconds=3"); }, false, false},
        {"dropped connections", [](BridgeProcessTest& t) { t.control.Post(t.unitPath + "/drop"); }, false, false},
        {"the operator's console stopping the measurement",
         [](BridgeProcessTest& t) {
             EXPECT_EQ(t.simulator.Ask({0xF7, 0x02}, 2), (std::vector<std::uint8_t>{0xF7, 0x02}));
         },
         false, true},
        {"another unit swapped in at the address, set up as the last one was",
         [](BridgeProcessTest& t) { t.control.Post(t.unitPath + "/identity?unit_id=2&model=0"); }, true, true},
        {"a power cycle, then the unit set up again by someone",
         [](BridgeProcessTest& t) {
             t.control.Post(t.unitPath + "/restart");
             EXPECT_EQ(t.simulator.Ask({0xF4, 0x01}, 2), (std::vector<std::uint8_t>{0xF4, 0x01}));
             EXPECT_EQ(t.simulator.Ask({0xF7, 0x01}, 2), (std::vector<std::uint8_t>{0xF7, 0x01}));
         },
         true, true},
        {"one count reply of half the count", [](BridgeProcessTest& t) { t.control.Post(t.unitPath + "/half_count"); },
         true, false},
    };
    Bridge bridge(Config());
    ASSERT_FALSE(bridge.Port().empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Flow(bridge, 200);
        if (c.quiet)
            ExpectExact(bridge, "before");
        const double gapsBefore = bridge.Sample("korrin_pulse_gaps_total").value_or(-1);
        c.trouble(*this);
        if (c.quiet) { // seen before pulses arrive again, which would be lost with it
            const double readings = bridge.Sample("korrin_readings_total").value_or(0);
            EXPECT_TRUE(WaitFor([&] { return bridge.Sample("korrin_readings_total").value_or(0) >= readings + 2; }));
        }
        Flow(bridge, 200);
        ExpectExact(bridge, c.what);
        const double gaps = bridge.Sample("korrin_pulse_gaps_total").value_or(-1);
        EXPECT_EQ(gaps > gapsBefore, c.gap) << gapsBefore << " gaps before, " << gaps << " after";
    }
    EXPECT_EQ(bridge.Stop(), 0);
}

// A model that has no pulse mode is refused as korrin-cli refuses it, and
// left as it was: nothing is switched.
TEST(BridgeRefusalTest, AModelWithoutPulseModeIsNeitherCountedNorSwitched) {
    struct Case {
        const char* model;
        const char* says;
    } cases[] = {
        {"1", "KV-11 has no pulse mode"},
        {"7", "model code 7 is refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        TemporaryFolder folder;
        SimulatorProcess simulator{{"--control", "0", "--model", c.model}};
        SimulatorControl control{simulator};
        char text[512];
        std::snprintf(text, sizeof text,
                      "ledger = \"%s/ledger.sqlite\"\nmetrics_listen = \"127.0.0.1:0\"\n"
                      "[[unit]]\naddress = \"127.0.0.1:%s\"\ninterval = 0.2\n",
                      folder.Path().c_str(), simulator.Port().c_str());
        Bridge bridge(folder.Write("bridge.toml", text));
        ASSERT_FALSE(bridge.Port().empty());
        EXPECT_TRUE(bridge.Said(c.says)) << bridge.Printed();
        EXPECT_EQ(bridge.Sample("korrin_up"), 0.0) << bridge.Metrics();
        EXPECT_EQ(bridge.Total().value_or(0), 0.0);
        const UnitTruth truth = control.Units().front();
        EXPECT_FALSE(truth.pulseMode);
        EXPECT_FALSE(truth.measuring);
        EXPECT_EQ(simulator.Ask({0xE6}, 3), (std::vector<std::uint8_t>{0xE6, 0x21, 0x00})) << "the set-up as it was";
        EXPECT_EQ(bridge.Stop(), 0);
    }
}

// Killed as kill -9 kills, at each step, then started again: nothing lost,
// nothing twice. The restart points are reached at a rate that fills the
// count within seconds.
TEST_F(BridgeProcessTest, KilledAtAnyStepItLosesAndRepeatsNothing) {
    const char* points[] = {"reading.before_request:5", "reading.after_request:5", "reading.after_commit:5",
                            "restart.before_stop",     "restart.after_stop",     "restart.after_held_commit",
                            "restart.after_start",     "restart.after_commit"};
    const std::string config = Config();
    for (const char* point : points) {
        SCOPED_TRACE(point);
        double before = 0;
        {
            Bridge doomed(config, point);
            ASSERT_FALSE(doomed.Port().empty());
            Rate(std::string(point).rfind("restart", 0) == 0 ? 20000 : 200);
            EXPECT_TRUE(WaitFor([&] {
                if (std::optional<double> total = doomed.Total())
                    before = std::max(before, *total);
                return !doomed.Running();
            })) << "it never reached the point";
        }
        Bridge again(config);
        ASSERT_FALSE(again.Port().empty());
        EXPECT_GE(again.Total().value_or(-1), before) << "the total never goes down";
        ExpectExact(again, point);
        EXPECT_EQ(again.Stop(), 0);
    }
}

// A file's bytes, or nothing when there is none.
std::string Contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// What a command prints on its standard output.
std::string Printed(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            text.append(chunk, got);
        pclose(pipe);
    }
    return text;
}

std::string LocalDate(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// The report, read from the ledger while the bridge still runs: the day
// before the take-over, and the day of it, which has not ended, have no
// pulses to tell (the periods the minutes bound are the ledger test's).
TEST_F(BridgeProcessTest, TheReportLeavesEmptyWhatTheLedgerCannotTell) {
    const std::string config = Config();
    Bridge bridge(config);
    ASSERT_FALSE(bridge.Port().empty());
    Flow(bridge, 200);
    ExpectExact(bridge, "the run");
    const std::time_t now = std::time(nullptr);
    std::istringstream rows(Printed(std::string(KORRIN_BRIDGE_PATH) + " --config " + config + " report --from " +
                                    LocalDate(now - 86400) + " --to " + LocalDate(now + 86400) + " --by day"));
    std::string row;
    std::getline(rows, row);
    EXPECT_EQ(row, "from,from_utc_offset,to,to_utc_offset,unit,name,pulses,quantity,unit_of_measurement,gaps,"
                   "uncounted_seconds,estimated_uncounted_pulses");
    int rowCount = 0;
    while (std::getline(rows, row)) {
        const std::vector<std::string> fields = Fields(row);
        ASSERT_EQ(fields.size(), 12u) << row;
        EXPECT_EQ(fields[4], "127.0.0.1:" + simulator.Port()) << row;
        EXPECT_EQ(fields[6], "") << "no pulses before the take-over, nor for a day not ended: " << row;
        EXPECT_EQ(fields[7], "") << row;
        ++rowCount;
    }
    EXPECT_EQ(rowCount, 2) << "a row for each day";
}

// A report of any span is written as it is made and takes the memory of a
// line: nine thousand years by the hour begin at once, and a reader that
// stops reading ends it, said on standard error (status 1).
TEST_F(BridgeProcessTest, AReportOfAnySpanIsWrittenAsItIsMade) {
    const std::string config = Config();
    {
        Bridge bridge(config);
        ASSERT_FALSE(bridge.Port().empty());
        Flow(bridge, 200);
        EXPECT_EQ(bridge.Stop(), 0);
    }
    const std::string said = folder.Path() + "/said";
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        // A report built whole in memory then fails here rather than taking
        // the machine's memory; the sanitizers' runtimes reserve far more.
        if (!kSanitizedBuild) {
            const rlimit space{kMostMemory, kMostMemory};
            ::setrlimit(RLIMIT_AS, &space);
        }
        ::execl(KORRIN_BRIDGE_PATH, KORRIN_BRIDGE_PATH, "--config", config.c_str(), "report", "--from", "1000-01-01",
                "--to", "9999-01-01", "--by", "hour", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    ::fcntl(output[0], F_SETFL, O_NONBLOCK);
    constexpr std::size_t kRead = 4 << 20;
    std::string start;
    std::size_t read = 0;
    const bool streamed = WaitFor([&] {
        char chunk[65536];
        for (ssize_t count; (count = ::read(output[0], chunk, sizeof chunk)) > 0;) {
            if (start.size() < 1000)
                start.append(chunk, static_cast<std::size_t>(std::min<ssize_t>(count, 1000)));
            read += static_cast<std::size_t>(count);
        }
        return read >= kRead;
    });
    std::string peak; // held at most, as the kernel tells it
    std::ifstream figures("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(figures, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            peak = line.substr(6);
    ::close(output[0]);
    int status = 0;
    if (!streamed)
        ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(streamed) << read << " bytes read, then " << Contents(said);
    EXPECT_EQ(start.substr(start.find('\n') + 1, 17), "1000-01-01 00:00,") << start;
    if (!kSanitizedBuild) {
        EXPECT_LT(std::stol(peak) * 1024, kMostResident) << peak << " after " << read << " bytes";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(Contents(said), "korrin-bridge: cannot write the output: Broken pipe\n");
}

// A rate unit's set-up is its own: the bridge reads its gate's count and
// changes nothing, and keeps no total for it.
TEST_F(BridgeProcessTest, ARateUnitIsOnlyRead) {
    ASSERT_EQ(simulator.Ask({0xF4, 0x01}, 2), (std::vector<std::uint8_t>{0xF4, 0x01})) << "pulse mode on, 1 s gate";
    Rate(100);
    char text[256];
    std::snprintf(text, sizeof text,
                  "ledger = \"%s/ledger.sqlite\"\nmetrics_listen = \"127.0.0.1:0\"\n"
                  "[[unit]]\naddress = \"127.0.0.1:%s\"\ncounting = \"rate\"\ninterval = 0.5\n",
                  folder.Path().c_str(), simulator.Port().c_str());
    Bridge bridge(folder.Write("rate.toml", text));
    ASSERT_FALSE(bridge.Port().empty());
    EXPECT_TRUE(WaitFor([&] { return bridge.Sample("korrin_pulse_rate") == 100.0; }))
        << "a whole gate of 1 s at 100 pulses a second";
    EXPECT_FALSE(bridge.Total()) << "no total for a rate unit";
    EXPECT_EQ(simulator.Ask({0xE6}, 3), (std::vector<std::uint8_t>{0xE6, 0x21, 0x00})) << "the set-up as it was";
    EXPECT_FALSE(Truth().measuring);
    // Pulse mode switched off by someone: no rate to tell, and said so.
    ASSERT_EQ(simulator.Ask({0xF4, 0x02}, 2), (std::vector<std::uint8_t>{0xF4, 0x02}));
    EXPECT_TRUE(WaitFor([&] { return bridge.Sample("korrin_up") == 0.0; })) << "a rate it cannot read";
    EXPECT_TRUE(bridge.Said("pulse mode is off, so the unit counts nothing")) << bridge.Printed();
    EXPECT_EQ(simulator.Ask({0xE4}, 2), (std::vector<std::uint8_t>{0xE4, 0x01})) << "left off, as someone left it";
}

TEST_F(BridgeProcessTest, ASecondBridgeOnTheLedgerAndABadConfigurationAreRefused) {
    const std::string config = Config();
    Bridge first(config);
    ASSERT_FALSE(first.Port().empty());
    Bridge second(config);
    EXPECT_TRUE(WaitFor([&] { return !second.Running(); }));
    EXPECT_EQ(second.Stop(), 1);
    EXPECT_TRUE(first.Running());

    const std::string bad = folder.Write("bad.toml", "[[unit]]\naddress = \"127.0.0.1\"\ninterval = 0\n");
    Bridge refused(bad);
    EXPECT_TRUE(WaitFor([&] { return !refused.Running(); }));
    EXPECT_EQ(refused.Stop(), 2);
}

// With fewer descriptors than a connection to each unit and its own, the
// bridge says so once it starts, and reads on with the units it could reach.
TEST(BridgeDescriptorTest, TooLowALimitForItsUnitsIsSaidAtTheStart) {
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
    TemporaryFolder folder;
    SimulatorProcess units({"--units", "40", "--rate", "0"});
    std::string config = "ledger = \"" + folder.Path() + "/ledger.sqlite\"\nmetrics_listen = \"127.0.0.1:0\"\n";
    for (int unit = 0; unit < 40; ++unit)
        config += "[[unit]]\naddress = \"127.0.0.1:" + std::to_string(std::stoi(units.Port()) + unit) + "\"\n";
    ServerProcess bridge({"/usr/bin/prlimit", "--nofile=32", "--", "/bin/sh", "-c", "exec \"$0\" --config \"$1\" 2>&1",
                          KORRIN_BRIDGE_PATH, folder.Write("bridge.toml", config)});
    ASSERT_FALSE(bridge.Port().empty());
    EXPECT_TRUE(WaitFor([&] {
        return bridge.Printed().find("40 units need 120 file descriptors and the limit is 32") != std::string::npos;
    })) << bridge.Printed();
    EXPECT_TRUE(WaitFor([&] { return bridge.Printed().find("taken over") != std::string::npos; })) << bridge.Printed();
    EXPECT_TRUE(bridge.Running());
}

// A ledger the bridge cannot take ends it with status 1 and a message naming
// the file, which is left as it was; never an abort, never a new ledger.
TEST_F(BridgeProcessTest, ALedgerThatCannotBeTakenEndsTheBridgeWithAMessage) {
    const std::string config = Config();
    const std::string ledger = folder.Path() + "/ledger.sqlite";
    const std::string unit = "127.0.0.1:" + simulator.Port();
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"an empty file", [&] { folder.Write("ledger.sqlite", ""); }},
        {"beside another program's WAL",
         [&] {
             { Ledger made(ledger, Ledger::Use::Keep); }
             sqlite3* db = nullptr;
             sqlite3_open((folder.Path() + "/notes.sqlite").c_str(), &db);
             sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x');",
                          nullptr, nullptr, nullptr);
             std::filesystem::copy_file(folder.Path() + "/notes.sqlite-wal", ledger + "-wal");
             sqlite3_close(db);
         }},
        {"a malformed page",
         [&] {
             {
                 Ledger made(ledger, Ledger::Use::Keep);
                 UnitRecord record;
                 record.total = 5;
                 record.measurement = Measurement::Running;
                 made.Save({{unit, record, std::nullopt}}, false);
             }
             sqlite3* db = nullptr;
             sqlite3_open_v2(ledger.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
             sqlite3_stmt* root = nullptr;
             sqlite3_prepare_v2(db, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master "
                                    "WHERE name = 'unit'", -1, &root, nullptr);
             ASSERT_EQ(sqlite3_step(root), SQLITE_ROW);
             const long at = (sqlite3_column_int64(root, 0) - 1) * sqlite3_column_int64(root, 1);
             sqlite3_finalize(root);
             sqlite3_close(db);
             std::fstream file(ledger, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(at);
             file << std::string(16, '\xff');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(ledger);
        std::filesystem::remove(ledger + "-wal");
        c.make();
        const std::string before = Contents(ledger), walBefore = Contents(ledger + "-wal");
        ProgramRun run = RunProgram({KORRIN_BRIDGE_PATH, "--config", config});
        EXPECT_EQ(run.status, 1) << run.printed;
        EXPECT_NE(run.printed.find("korrin-bridge: " + ledger), std::string::npos) << run.printed;
        EXPECT_TRUE(Contents(ledger) == before) << "left as it was";
        EXPECT_TRUE(Contents(ledger + "-wal") == walBefore) << "its WAL left as it was";
    }
}

// Deleted while it runs: the bridge counts nothing more into the file that
// is gone and ends with status 1, naming it; a second bridge on the path
// stays out meanwhile, and finds no ledger made by the first.
TEST_F(BridgeProcessTest, ALedgerDeletedWhileTheBridgeRunsEndsIt) {
    const std::string config = Config();
    const std::string ledger = folder.Path() + "/ledger.sqlite";
    Bridge bridge(config);
    ASSERT_FALSE(bridge.Port().empty());
    Flow(bridge, 200);
    // Held still, so that the second bridge comes while the first runs.
    ASSERT_EQ(kill(bridge.Pid(), SIGSTOP), 0);
    std::filesystem::remove(ledger);
    ProgramRun second = RunProgram({KORRIN_BRIDGE_PATH, "--config", config});
    EXPECT_EQ(second.status, 1) << second.printed;
    EXPECT_NE(second.printed.find("is in use by another korrin-bridge"), std::string::npos) << second.printed;
    ASSERT_EQ(kill(bridge.Pid(), SIGCONT), 0);
    EXPECT_TRUE(WaitFor([&] { return !bridge.Running(); })) << "it goes on counting into a deleted file";
    EXPECT_EQ(bridge.Stop(), 1);
    EXPECT_FALSE(std::filesystem::exists(ledger)) << "no ledger made in its place";
}

} // namespace
