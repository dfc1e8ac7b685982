// The ledger on a temporary file: what it keeps, what one period holds, and
// every ledger it refuses rather than start afresh.
#include "bridge/ledger.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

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
    // A reading each minute: 10 pulses a minute, the total 10 * minute.
    for (int minute = 0; minute < 120; ++minute)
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
    EXPECT_EQ(ledger.Period(kUnit, hour - 3600, hour).pulses, 0) << "before the take-over";
    EXPECT_EQ(ledger.Period("127.0.0.9:10003", hour, hour + 3600).pulses, 0) << "a unit the ledger never had";

    ledger.Prune(1, hour + 86400 + 3600);
    EXPECT_EQ(ledger.Period(kUnit, hour, hour + 3600).pulses, 0) << "minutes older than a day are let go";
    EXPECT_EQ(ledger.Load(kUnit).total, 1200) << "the total itself stays";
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
             Sql(file, "PRAGMA user_version = 3;");
             return file;
         },
         "is of layout 3, written by a newer korrin-bridge; this one knows layout 2 and leaves it untouched"},
        {"a folder", [](const TemporaryFolder& f) { return f.Path(); }, "cannot open the ledger"},
        {"in a folder that is not there", [](const TemporaryFolder& f) { return f.Path() + "/none/ledger.sqlite"; },
         "cannot open the ledger"},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        const std::string file = c.make(folder);
        const std::string before = Contents(file);
        try {
            Ledger ledger(file, Ledger::Use::Keep);
            ADD_FAILURE() << c.what << ": taken";
        } catch (const LedgerError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << c.what << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << c.what << ": names the file";
        }
        EXPECT_EQ(Contents(file), before) << c.what << ": left as it was";
    }
    TemporaryFolder empty;
    EXPECT_THROW(Ledger(empty.Path() + "/ledger.sqlite", Ledger::Use::Read), LedgerError) << "a report makes no ledger";
}

} // namespace
