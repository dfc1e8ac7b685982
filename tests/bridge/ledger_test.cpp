// The ledger on a temporary file: what it keeps, what one period holds, what
// the prune lets go of, and every ledger it refuses rather than start afresh.
#include "bridge/ledger.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <limits>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const std::string kUnit = "127.0.0.1:10003";

UnitRecord Running(std::int64_t total, unsigned raw, double at) {
    UnitRecord record;
    record.total = total;
    record.rawCount = raw;
    record.epoch = 1;
    record.measurement = Measurement::Running;
    record.readAt = at;
    record.rate = 25;
    return record;
}

std::string Contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Sql(const std::string& file, const char* statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Every row a statement gives, its columns joined by spaces.
std::vector<std::string> Rows(const std::string& file, const std::string& statement) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* prepared = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, statement.c_str(), -1, &prepared, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(prepared) == SQLITE_ROW) {
        std::string row;
        for (int column = 0; column < sqlite3_column_count(prepared); ++column) {
            const unsigned char* text = sqlite3_column_text(prepared, column);
            row += (column ? " " : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(prepared);
    sqlite3_close(db);
    return rows;
}

// The prune as the bridge makes it, slice after slice.
void Prune(Ledger& ledger, int historyDays, double now) {
    const std::int64_t below = ledger.PruneBelow(historyDays, now);
    for (std::int64_t unit : ledger.UnitIds())
        while (ledger.PruneSlice(unit, below)) {
        }
}

// The WAL of a database still open, as a process killed then would leave it.
std::string CopyWal(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from + "-wal", to + "-wal");
    return to;
}

TEST(LedgerTest, KeepsEachUnitsRecordAndGapsAcrossOpenings) {
    TemporaryFolder folder;
    const std::string file = folder.Path() + "/ledger.sqlite";
    {
        Ledger ledger(file, Ledger::Use::Keep);
        EXPECT_EQ(ledger.Load(kUnit).measurement, Measurement::NotTaken);
        ledger.Save({{kUnit, Running(100, 40, 60 * 1000 + 5), std::nullopt}}, false);
        ledger.Save({{kUnit, Running(250, 190, 60 * 1000 + 30), Gap{60 * 1000 + 10, 60 * 1000 + 20, 250, "stopped"}}}, true);
    }
    Ledger ledger(file, Ledger::Use::Keep);
    UnitRecord record = ledger.Load(kUnit);
    EXPECT_EQ(record.total, 250);
    EXPECT_EQ(record.rawCount, 190u);
    EXPECT_EQ(record.epoch, 1);
    EXPECT_EQ(record.measurement, Measurement::Running);
    EXPECT_DOUBLE_EQ(record.readAt, 60 * 1000 + 30);
    EXPECT_DOUBLE_EQ(record.rate, 25);
    GapTotals gaps = ledger.Gaps(kUnit);
    EXPECT_EQ(gaps.gaps, 1);
    EXPECT_DOUBLE_EQ(gaps.seconds, 10);
    EXPECT_DOUBLE_EQ(gaps.estimate, 250);
    EXPECT_EQ(ledger.Units(), std::vector<std::string>{kUnit});
}

// A unit's row is updated by the id its first commit found; a row that has
// since become another unit's is left to that unit, and the unit's own is
// made again.
TEST(LedgerTest, ARowThatBecameAnotherUnitsIsNotWrittenOver) {
    TemporaryFolder folder;
    const std::string file = folder.Path() + "/ledger.sqlite";
    const std::string other = "127.0.0.1:10004";
    {
        Ledger ledger(file, Ledger::Use::Keep);
        ledger.Save({{kUnit, Running(100, 40, 60 * 1000 + 5), std::nullopt}}, false);
        Sql(file, "UPDATE unit SET address = '127.0.0.1:10004'");
        ledger.Save({{kUnit, Running(250, 190, 60 * 1000 + 30), std::nullopt}}, false);
        ledger.Save({{kUnit, Running(300, 240, 60 * 1000 + 32), std::nullopt}}, false);
    }
    Ledger ledger(file, Ledger::Use::Keep);
    EXPECT_EQ(ledger.Load(other).total, 100);
    EXPECT_EQ(ledger.Load(kUnit).total, 300);
    EXPECT_EQ(ledger.Units(), (std::vector<std::string>{other, kUnit}));
}

TEST(LedgerTest, APeriodHoldsThePulsesBetweenTheMinutesThatEndIt) {
    TemporaryFolder folder;
    Ledger ledger(folder.Path() + "/ledger.sqlite", Ledger::Use::Keep);
    const double hour = 3600 * 500000.0;
    // A reading each minute from the take-over a minute before the hour: 10
    // pulses a minute, the total 10 * (minute + 1).
    for (int minute = -1; minute <= 120; ++minute)
        ledger.Save({{kUnit, Running(10 * (minute + 1), 0, hour + 60 * minute + 30),
                      minute == 70 ? std::optional<Gap>(Gap{hour + 60 * minute, hour + 60 * minute + 4, 3, "x"})
                                   : std::nullopt}},
                    false);
    PeriodTotals first = ledger.Period(kUnit, hour, hour + 3600);
    EXPECT_EQ(first.pulses, 600);
    EXPECT_EQ(first.gaps.gaps, 0);
    PeriodTotals second = ledger.Period(kUnit, hour + 3600, hour + 7200);
    EXPECT_EQ(second.pulses, 600);
    EXPECT_EQ(second.gaps.gaps, 1);
    EXPECT_DOUBLE_EQ(second.gaps.seconds, 4);
    EXPECT_EQ(ledger.Load(kUnit).total, 1210);
}

// A wall clock set back five minutes, the bridge stopped two readings
// later: the readings in the time it repeats stay in the newest minute, so
// no minute's total falls below one before it and no period has fewer than
// no pulses.
TEST(LedgerTest, AClockSetBackLeavesNoPeriodNegative) {
    TemporaryFolder folder;
    Ledger ledger(folder.Path() + "/ledger.sqlite", Ledger::Use::Keep);
    const double hour = 3600 * 500000.0;
    std::int64_t total = 0;
    for (int minute : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 5, 6})
        ledger.Save({{kUnit, Running(total += 10, 0, hour + 60 * minute + 30), std::nullopt}}, false);
    std::int64_t pulses = 0;
    for (int minute = 1; minute < 10; ++minute) {
        const PeriodTotals period = ledger.Period(kUnit, hour + 60 * minute, hour + 60 * (minute + 1));
        ASSERT_TRUE(period.pulses) << minute;
        EXPECT_GE(*period.pulses, 0) << "minute " << minute;
        pulses += *period.pulses;
    }
    EXPECT_EQ(pulses, 90) << "each pulse once, those of the repeated time in the newest minute";
    EXPECT_EQ(ledger.Load(kUnit).total, 130);
}

// What the minutes cannot tell is no number: never a total counted from 0.
TEST(LedgerTest, APeriodTheMinutesDoNotBoundHasNoPulses) {
    TemporaryFolder folder;
    Ledger ledger(folder.Path() + "/ledger.sqlite", Ledger::Use::Keep);
    const double hour = 3600 * 500000.0;
    for (int minute = 0; minute <= 120; ++minute)
        ledger.Save({{kUnit, Running(10 * (minute + 1), 0, hour + 60 * minute + 30), std::nullopt}}, false);
    // A day on, one reading: the minutes of the first hour are then let go.
    ledger.Save({{kUnit, Running(5000, 0, hour + 86400 + 3630), std::nullopt}}, false);
    Prune(ledger, 1, hour + 86400 + 3630);
    const struct {
        const char* what;
        std::string unit;
        double from, to;
        std::optional<std::int64_t> pulses;
    } cases[] = {
        {"before the take-over", kUnit, hour - 3600, hour, std::nullopt},
        {"from before the take-over", kUnit, hour - 60, hour + 3600, std::nullopt},
        {"let go of", kUnit, hour, hour + 1800, std::nullopt},
        {"past the kept history: its first minute is the oldest kept", kUnit, hour + 3600, hour + 7200, std::nullopt},
        {"within the kept history", kUnit, hour + 3660, hour + 7200, 590},
        {"up to the minute of the last reading", kUnit, hour + 3660, hour + 86400 + 3600, 1210 - 610},
        {"past the last reading", kUnit, hour + 3660, hour + 86400 + 3660, std::nullopt},
        {"into the future", kUnit, hour + 86400, hour + 86400 + 7200, std::nullopt},
        {"a unit the ledger never had", "127.0.0.9:10003", hour + 3660, hour + 7200, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ledger.Period(c.unit, c.from, c.to).pulses, c.pulses) << c.what;
    EXPECT_EQ(ledger.Load(kUnit).total, 5000) << "the total itself stays";
}

// The prune and the backlog's count of gaps search a key, never scan a
// table: the gaps are kept for ever. A ledger kept by a bridge from before
// the gaps' index gets it when it is kept again.
TEST(LedgerTest, ThePruneAndTheGapsCountSearchAKeyAndNeverScanATable) {
    TemporaryFolder folder;
    const std::string file = folder.Path() + "/ledger.sqlite";
    { Ledger made(file, Ledger::Use::Keep); }
    Sql(file, "DROP INDEX gap_unshipped;");
    { Ledger kept(file, Ledger::Use::Keep); }
    const struct {
        const char* statement;
        const char* search;
    } cases[] = {
        {kPruneSlice, "SEARCH minute USING PRIMARY KEY (unit=? AND minute<?)"},
        {kUnshippedGaps, "SEARCH gap USING INDEX gap_unshipped (unit=?)"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> plan = Rows(file, std::string("EXPLAIN QUERY PLAN ") + c.statement);
        ASSERT_EQ(plan.size(), 1u) << c.statement;
        EXPECT_NE(plan[0].find(c.search), std::string::npos) << plan[0];
        EXPECT_EQ(plan[0].find("SCAN"), std::string::npos) << plan[0];
    }
}

// Minutes are let go only as far as the ledger's own newest reading and the
// time passed since allow: a clock set two years ahead lets go of nothing.
TEST(LedgerTest, AClockAheadOfTheLedgersReadingsLetsGoOfNothing) {
    TemporaryFolder folder;
    const std::string file = folder.Path() + "/ledger.sqlite";
    const double hour = 3600 * 500000.0;
    {
        Ledger ledger(file, Ledger::Use::Keep);
        for (int minute = 0; minute < 2 * 1440; ++minute)
            ledger.Save({{kUnit, Running(minute, 0, hour + 60 * minute), std::nullopt}}, false);
    }
    {
        Ledger ledger(file, Ledger::Use::Keep);
        Prune(ledger, 2, hour + 2 * 365 * 86400.0);
    }
    EXPECT_EQ(Rows(file, "SELECT count(*) FROM minute"), std::vector<std::string>{"2880"}) << "two years ahead";
    Ledger ledger(file, Ledger::Use::Keep);
    Prune(ledger, 1, hour + 2 * 86400);
    EXPECT_EQ(Rows(file, "SELECT count(*) FROM minute"), std::vector<std::string>{"1441"})
        << "the clock right: the day before the newest reading is kept";
}

TEST(LedgerTest, ASecondBridgeOnTheSameLedgerIsRefused) {
    TemporaryFolder folder;
    const std::string file = folder.Path() + "/ledger.sqlite";
    Ledger first(file, Ledger::Use::Keep);
    try {
        Ledger second(file, Ledger::Use::Keep);
        FAIL() << "two bridges keep one ledger";
    } catch (const LedgerError& error) {
        EXPECT_EQ(std::string(error.what()), "the ledger " + file + " is in use by another korrin-bridge");
    }
    first.Save({{kUnit, Running(1, 1, 100), std::nullopt}}, false);
    Ledger reader(file, Ledger::Use::Read);
    EXPECT_EQ(reader.Load(kUnit).total, 1) << "a report may read it meanwhile";
}

// A ledger of the layout before the units' identification: taken up in
// place, every record kept, each unit's identification unknown until read.
TEST(LedgerTest, ALedgerOfLayoutOneIsUpgradedInPlace) {
    TemporaryFolder folder;
    const std::string file = folder.Path() + "/ledger.sqlite";
    Sql(file, R"(
        CREATE TABLE unit (id INTEGER PRIMARY KEY, address TEXT NOT NULL UNIQUE, total INTEGER NOT NULL,
            raw_count INTEGER NOT NULL, epoch INTEGER NOT NULL, measurement INTEGER NOT NULL,
            read_at REAL NOT NULL, rate REAL NOT NULL);
        CREATE TABLE gap (unit INTEGER NOT NULL REFERENCES unit(id), start REAL NOT NULL, end REAL NOT NULL,
            estimate REAL NOT NULL, why TEXT NOT NULL);
        CREATE INDEX gap_by_start ON gap(unit, start);
        CREATE TABLE minute (unit INTEGER NOT NULL REFERENCES unit(id), minute INTEGER NOT NULL,
            total INTEGER NOT NULL, PRIMARY KEY (unit, minute)) WITHOUT ROWID;
        INSERT INTO unit VALUES (1, '127.0.0.1:10003', 700, 40, 3, 1, 60000, 25);
        PRAGMA user_version = 1;)");
    {
        Ledger ledger(file, Ledger::Use::Keep);
        UnitRecord record = ledger.Load(kUnit);
        EXPECT_EQ(record.total, 700);
        EXPECT_EQ(record.rawCount, 40u);
        EXPECT_EQ(record.epoch, 3);
        EXPECT_EQ(record.measurement, Measurement::Running);
        EXPECT_EQ(record.unitId, -1);
        EXPECT_EQ(record.model, -1);
        record.unitId = 4;
        record.model = 6;
        ledger.Save({{kUnit, record, std::nullopt}}, false);
    }
    Ledger ledger(file, Ledger::Use::Keep);
    UnitRecord record = ledger.Load(kUnit);
    EXPECT_EQ(record.total, 700);
    EXPECT_EQ(record.unitId, 4);
    EXPECT_EQ(record.model, 6);
    EXPECT_EQ(ledger.UnshippedOf(kUnit, 2000, 100).minutes.size(), 1u) << "its history not shipped yet";
}

// What the fleet's database has got: marked only as the bridge says, kept
// from the prune, and never changed by a later reading, which goes to the
// minute after instead.
TEST(LedgerTest, AMinuteShippedNeverChanges) {
    TemporaryFolder folder;
    Ledger ledger(folder.Path() + "/ledger.sqlite", Ledger::Use::Keep);
    ledger.Save({{kUnit, Running(100, 40, 60 * 1000 + 5), Gap{60 * 1000 + 1, 60 * 1000 + 2, 3, "stopped"}}}, false);
    ledger.Save({{kUnit, Running(150, 90, 60 * 1001 + 5), std::nullopt}}, false);
    Unshipped rows = ledger.UnshippedOf(kUnit, 1001, 100);
    ASSERT_EQ(rows.minutes.size(), 1u) << "the newest minute may still grow";
    EXPECT_EQ(rows.minutes[0].minute, 1000);
    EXPECT_EQ(rows.gaps.size(), 1u);
    EXPECT_EQ(ledger.BacklogOf(kUnit, 1001).rows, 2);
    rows = ledger.UnshippedOf(kUnit, 1002, 100);
    ASSERT_EQ(rows.minutes.size(), 2u) << "closed once a minute more has passed";
    EXPECT_EQ(rows.totalBefore, 0);
    const std::int64_t id = ledger.UnitIds().front();
    EXPECT_EQ(ledger.FirstUnshipped(id), std::numeric_limits<std::int64_t>::min()) << "nothing shipped: none pruned";
    ledger.MarkShipped({rows});
    EXPECT_EQ(ledger.FirstUnshipped(id), 1002);
    EXPECT_EQ(ledger.BacklogOf(kUnit, 1002).rows, 0);
    ledger.Save({{kUnit, Running(170, 110, 60 * 1001 + 50), std::nullopt}}, false);
    rows = ledger.UnshippedOf(kUnit, 1003, 100);
    ASSERT_EQ(rows.minutes.size(), 1u);
    EXPECT_EQ(rows.minutes[0].minute, 1002) << "a reading of a minute shipped goes to the next";
    EXPECT_EQ(rows.minutes[0].total, 170);
    EXPECT_EQ(rows.totalBefore, 150);
    EXPECT_TRUE(rows.gaps.empty());
}

// A batch on its way to the fleet's database has not marked its minutes
// shipped yet: a reading meanwhile that would fall in one of them, as the
// clock was set back, goes to the minute after all the same.
TEST(LedgerTest, AMinuteOnItsWayToTheFleetNeverChanges) {
    TemporaryFolder folder;
    Ledger ledger(folder.Path() + "/ledger.sqlite", Ledger::Use::Keep);
    ledger.Save({{kUnit, Running(100, 40, 60 * 1000 + 5), std::nullopt}}, false);
    const Unshipped onItsWay = ledger.UnshippedOf(kUnit, 1002, 100);
    ASSERT_EQ(onItsWay.minutes.size(), 1u);
    ledger.Save({{kUnit, Running(170, 110, 60 * 1000 + 50), std::nullopt}}, false);
    ledger.MarkShipped({onItsWay});
    const Unshipped next = ledger.UnshippedOf(kUnit, 1003, 100);
    ASSERT_EQ(next.minutes.size(), 1u);
    EXPECT_EQ(next.totalBefore, 100) << "the minute shipped kept the total it was shipped with";
    EXPECT_EQ(next.minutes[0].minute, 1001);
    EXPECT_EQ(next.minutes[0].total, 170);
}

TEST(LedgerTest, ALedgerThatCannotBeUsedIsNeverReplaced) {
    struct Case {
        const char* what;
        std::function<std::string(const TemporaryFolder&)> make; // the ledger's path
        std::string says;
    } cases[] = {
        {"not a database", [](const TemporaryFolder& f) { return f.Write("ledger.sqlite", std::string(4096, 'x')); },
         "is not a ledger"},
        {"another program's database",
         [](const TemporaryFolder& f) {
             std::string file = f.Path() + "/ledger.sqlite";
             Sql(file, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('keep me');");
             return file;
         },
         "is an SQLite database but no korrin-bridge ledger"},
        {"a newer layout",
         [](const TemporaryFolder& f) {
             std::string file = f.Path() + "/ledger.sqlite";
             { Ledger made(file, Ledger::Use::Keep); }
             Sql(file, "PRAGMA user_version = 4;");
             return file;
         },
         "is of layout 4, written by a newer korrin-bridge; this one knows layout 3 and leaves it untouched"},
        {"an empty file", [](const TemporaryFolder& f) { return f.Write("ledger.sqlite", ""); },
         "is an empty file, not a ledger; a new ledger is made only where no file is"},
        {"beside another ledger's WAL",
         [](const TemporaryFolder& f) {
             std::string file = f.Path() + "/ledger.sqlite";
             { Ledger made(file, Ledger::Use::Keep); }
             Ledger other(f.Path() + "/other.sqlite", Ledger::Use::Keep);
             other.Save({{kUnit, Running(7, 7, 100), std::nullopt}}, false);
             return CopyWal(f.Path() + "/other.sqlite", file);
         },
         "-wal is not the WAL of the ledger"},
        {"beside another program's WAL",
         [](const TemporaryFolder& f) {
             std::string file = f.Path() + "/ledger.sqlite";
             { Ledger made(file, Ledger::Use::Keep); }
             sqlite3* db = nullptr;
             sqlite3_open((f.Path() + "/notes.sqlite").c_str(), &db);
             sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x');",
                          nullptr, nullptr, nullptr);
             CopyWal(f.Path() + "/notes.sqlite", file);
             sqlite3_close(db);
             return file;
         },
         "-wal is not the WAL of the ledger"},
        {"a folder", [](const TemporaryFolder& f) { return f.Path(); }, "cannot open the ledger"},
        {"in a folder that is not there", [](const TemporaryFolder& f) { return f.Path() + "/none/ledger.sqlite"; },
         "cannot open the ledger"},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        const std::string file = c.make(folder);
        const std::string before = Contents(file), walBefore = Contents(file + "-wal");
        try {
            Ledger ledger(file, Ledger::Use::Keep);
            ADD_FAILURE() << c.what << ": taken";
        } catch (const LedgerError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << c.what << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << c.what << ": names the file";
        }
        EXPECT_TRUE(Contents(file) == before) << c.what << ": left as it was";
        EXPECT_TRUE(Contents(file + "-wal") == walBefore) << c.what << ": its WAL left as it was";
    }
    TemporaryFolder empty;
    EXPECT_THROW(Ledger(empty.Path() + "/ledger.sqlite", Ledger::Use::Read), LedgerError) << "a report makes no ledger";
}

// The WAL a killed bridge leaves is the ledger's own, and taken.
TEST(LedgerTest, TheLedgersOwnWalIsTaken) {
    TemporaryFolder folder;
    const std::string file = folder.Path() + "/ledger.sqlite", copy = folder.Path() + "/copy.sqlite";
    {
        Ledger ledger(file, Ledger::Use::Keep);
        ledger.Save({{kUnit, Running(7, 7, 100), std::nullopt}}, false);
        std::filesystem::copy_file(file, copy);
        CopyWal(file, copy);
        ASSERT_GT(Contents(copy + "-wal").size(), 0u);
    }
    Ledger ledger(copy, Ledger::Use::Keep);
    EXPECT_EQ(ledger.Load(kUnit).total, 7);
}

// A ledger gone from its path while kept: the next commit is refused, and
// a second bridge on the path stays out meanwhile.
TEST(LedgerTest, ALedgerDeletedOrReplacedWhileKeptIsNoLongerWritten) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> trouble;
    } cases[] = {
        {"deleted", [](const std::string& file) { std::filesystem::remove(file); }},
        {"replaced", [](const std::string& file) {
             std::ofstream(file + ".new") << "x";
             std::filesystem::rename(file + ".new", file);
         }},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        const std::string file = folder.Path() + "/ledger.sqlite";
        Ledger ledger(file, Ledger::Use::Keep);
        ledger.Save({{kUnit, Running(7, 7, 100), std::nullopt}}, false);
        c.trouble(file);
        const std::string after = Contents(file);
        try {
            ledger.Save({{kUnit, Running(8, 8, 101), std::nullopt}}, false);
            ADD_FAILURE() << c.what << ": committed";
        } catch (const LedgerError& error) {
            EXPECT_EQ(std::string(error.what()), "the ledger " + file +
                                                     " was deleted or replaced while the bridge ran; nothing more is "
                                                     "counted into it")
                << c.what;
        }
        EXPECT_THROW(Ledger(file, Ledger::Use::Keep), LedgerError) << c.what << ": a second bridge on the path";
        EXPECT_TRUE(Contents(file) == after) << c.what << ": what is at the path is left as it was";
    }
}

} // namespace
