// The report in-process, in a zone whose clocks change: its dates, only in
// the forms it documents, of days that exist, with an offset asked for where
// the clocks change; and its rows from a ledger the test writes.
#include "bridge/ledger.h"
#include "bridge/local_time.h"
#include "bridge/report.h"
#include "tests/support/csv_fields.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/time_zone.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The zone the cases are written for, whatever the machine's.
class ReportTest : public ::testing::Test {
    TestTimeZone zone_{"Europe/Berlin"};
};

TEST_F(ReportTest, OnlyTheDocumentedFormsOfDaysThatExistAreTaken) {
    struct Case {
        const char* text;
        std::optional<std::time_t> moment;
        const char* why; // a part of it, when refused
    } cases[] = {
        {"2026-12-17", Utc(2026, 12, 16, 23), ""},
        {"2026-12-17T06:00", Utc(2026, 12, 17, 5), ""},
        {"2026-07-01T06:00", Utc(2026, 7, 1, 4), ""},
        {"2024-02-29", Utc(2024, 2, 28, 23), ""},
        {"2026-12-17T06:00+01:00", Utc(2026, 12, 17, 5), ""},
        {"2026-02-31", std::nullopt, "no such day"},
        {"2025-02-29", std::nullopt, "no such day"},
        {"2100-02-29", std::nullopt, "no such day"},
        {"2026-13-01", std::nullopt, "no such day"},
        {"2026-00-10", std::nullopt, "no such day"},
        {"2026-12-00", std::nullopt, "no such day"},
        {"2026-12-17T24:00", std::nullopt, "no such time"},
        {"2026-12-17T06:60", std::nullopt, "no such time"},
        {"2026-12-17T06:00+01:60", std::nullopt, "no such time"},
        {"2026-1-5", std::nullopt, "not a date such as 2026-12-17 or 2026-12-17T06:00"},
        {"2026-01-05T10:5", std::nullopt, "not a date"},
        {"10:05", std::nullopt, "not a date"},
        {"2026-12-17 06:00", std::nullopt, "not a date"},
        {"2026-12-17T06:00:00", std::nullopt, "not a date"},
        {"2026-12-17T06:00Z", std::nullopt, "not a date"},
        {"2026-12-17T06", std::nullopt, "not a date"},
        {" 2026-12-17", std::nullopt, "not a date"},
        {"", std::nullopt, "not a date"},
        // An offset that is not local time's then.
        {"2026-12-17T06:00+02:00", std::nullopt, "the offset then is +01:00"},
        // 02:00 to 03:00 happens twice on 25 October 2026, first at +02:00.
        {"2026-10-25T02:30", std::nullopt,
         "02:30 happens twice as the clocks go back: 2026-10-25T02:30+02:00 (the first) or 2026-10-25T02:30+01:00 "
         "(the second)"},
        {"2026-10-25T02:30+02:00", Utc(2026, 10, 25, 0, 30), ""},
        {"2026-10-25T02:30+01:00", Utc(2026, 10, 25, 1, 30), ""},
        {"2026-10-25T02:30+03:00", std::nullopt, "the offset then is +02:00 or +01:00"},
        {"2026-10-25T01:59", Utc(2026, 10, 24, 23, 59), ""},
        {"2026-10-25T03:00", Utc(2026, 10, 25, 2), ""},
        // 02:00 to 03:00 is skipped on 29 March 2026.
        {"2026-03-29T02:30", std::nullopt,
         "02:30 is skipped as the clocks go forward: 2026-03-29T02:30+01:00 (which is 03:30) or "
         "2026-03-29T02:30+02:00 (which is 01:30)"},
        {"2026-03-29T02:30+01:00", Utc(2026, 3, 29, 1, 30), ""},
        {"2026-03-29T02:30+02:00", Utc(2026, 3, 29, 0, 30), ""},
        {"2026-03-29T03:00", Utc(2026, 3, 29, 1), ""},
        {"2026-03-29T01:59", Utc(2026, 3, 29, 0, 59), ""},
        {"2026-03-29", Utc(2026, 3, 28, 23), ""},
        // The widest span there is, in years of four digits.
        {"1000-01-01", Utc(999, 12, 31, 23, 6) + 32, ""}, // Berlin's local mean time then, +00:53:28
        {"9999-12-31T23:59", Utc(9999, 12, 31, 22, 59), ""},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(ParseLocalTime(c.text, why), c.moment) << c.text;
        if (!c.moment) {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
        }
    }
}

TEST_F(ReportTest, RowsHaveTheLocalTimeAndItsOffsetApart) {
    struct Case {
        std::time_t moment;
        const char* local;
        const char* offset;
    } cases[] = {
        {Utc(2026, 12, 16, 23), "2026-12-17 00:00", "+01:00"},
        {Utc(2026, 7, 1, 4), "2026-07-01 06:00", "+02:00"},
        {Utc(2026, 10, 25, 0, 30), "2026-10-25 02:30", "+02:00"},
        {Utc(2026, 10, 25, 1, 30), "2026-10-25 02:30", "+01:00"},
        {Utc(1000, 1, 1), "1000-01-01 00:53", "+00:53:28"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalDateTime(c.moment), c.local);
        EXPECT_EQ(UtcOffset(c.moment), c.offset) << c.local;
    }
}

const std::string kUnit = "127.0.0.1:10003";

UnitRecord Read(std::int64_t total, double at) {
    UnitRecord record;
    record.total = total;
    record.epoch = 1;
    record.measurement = Measurement::Running;
    record.readAt = at;
    return record;
}

// The settings of a configuration naming the units given, as TOML.
BridgeSettings Settings(const TemporaryFolder& folder, const std::string& units) {
    std::vector<std::string> errors;
    std::optional<BridgeSettings> settings = ReadConfiguration(
        folder.Write("bridge.toml", "ledger = \"" + folder.Path() + "/ledger.sqlite\"\n" + units), errors);
    EXPECT_TRUE(settings) << (errors.empty() ? "" : errors.front());
    return settings.value_or(BridgeSettings{});
}

std::vector<std::string> Lines(const BridgeSettings& settings, std::time_t from, std::time_t to, Period by) {
    std::vector<std::string> lines;
    Report(settings, from, to, by, [&lines](const std::string& line) {
        lines.push_back(line.substr(0, line.size() - 1));
        return true;
    });
    return lines;
}

// Each unit's readings: 2100 pulses in the local day of 17 December 2026,
// a minute's readings before it and after.
void SaveTheDay(const std::string& ledgerPath, const std::vector<std::string>& units) {
    Ledger ledger(ledgerPath, Ledger::Use::Keep);
    const double from = static_cast<double>(Utc(2026, 12, 16, 23)), to = from + 86400;
    for (auto [total, at] : {std::pair{0, from - 30}, {2100, to - 30}, {2100, to + 30}}) {
        std::vector<LedgerEntry> entries;
        for (const std::string& unit : units)
            entries.push_back({unit, Read(total, at), std::nullopt});
        ledger.Save(entries, false);
    }
}

// The day's one row for kUnit, configured with these lines besides its
// address.
std::string TheDaysRow(const std::string& unitLines) {
    TemporaryFolder folder;
    SaveTheDay(folder.Path() + "/ledger.sqlite", {kUnit});
    const BridgeSettings settings = Settings(folder, "[[unit]]\naddress = \"" + kUnit + "\"\n" + unitLines + "\n");
    const std::vector<std::string> lines = Lines(settings, Utc(2026, 12, 16, 23), Utc(2026, 12, 17, 23), Period::Day);
    return lines.size() == 2 ? lines[1] : "no row of the day among " + std::to_string(lines.size()) + " lines";
}

// The same rule as the meter's reading on MQTT: enough digits to show one
// pulse, however many pulses make a unit.
TEST_F(ReportTest, TheQuantityShowsOnePulse) {
    struct Case {
        const char* pulsesPerUnit;
        const char* quantity;
    } cases[] = {{"1", "2100"}, {"10", "210.0"}, {"800", "2.625"}, {"1000", "2.100"}, {"1000000", "0.002100"}};
    for (const Case& c : cases)
        EXPECT_EQ(TheDaysRow("pulses_per_unit = " + std::string(c.pulsesPerUnit)),
                  "2026-12-17 00:00,+01:00,2026-12-18 00:00,+01:00," + kUnit + "," + kUnit + ",2100," + c.quantity +
                      ",kWh,0,0.0,0")
            << c.pulsesPerUnit;
}

// A unit that has left the configuration keeps its history in the ledger:
// its pulses are shown, with its name, quantity and unit of measurement
// empty, as they are no longer known.
TEST_F(ReportTest, AUnitNoLongerConfiguredShowsItsPulsesAlone) {
    TemporaryFolder folder;
    SaveTheDay(folder.Path() + "/ledger.sqlite", {"127.0.0.2:10003", kUnit, "127.0.0.3:10003"});
    const BridgeSettings settings = Settings(folder, "[[unit]]\naddress = \"" + kUnit +
                                                         "\"\nname = \"Hall 1\"\npulses_per_unit = 1000\n"
                                                         "[[unit]]\naddress = \"127.0.0.3\"\nname = \"Hall 3\"\n"
                                                         "counting = \"rate\"\n");
    const std::vector<std::string> lines = Lines(settings, Utc(2026, 12, 16, 23), Utc(2026, 12, 17, 23), Period::Day);
    const std::vector<std::string> expected = {
        "from,from_utc_offset,to,to_utc_offset,unit,name,pulses,quantity,unit_of_measurement,gaps,uncounted_seconds,"
        "estimated_uncounted_pulses",
        "2026-12-17 00:00,+01:00,2026-12-18 00:00,+01:00,127.0.0.1:10003,Hall 1,2100,2.100,kWh,0,0.0,0",
        "2026-12-17 00:00,+01:00,2026-12-18 00:00,+01:00,127.0.0.2:10003,,2100,,,0,0.0,0",
        "2026-12-17 00:00,+01:00,2026-12-18 00:00,+01:00,127.0.0.3:10003,Hall 3,2100,2100,kWh,0,0.0,0",
    };
    EXPECT_EQ(lines, expected);
}

// A name a spreadsheet would run as a formula stays text; quotes and commas
// are CSV's own.
TEST_F(ReportTest, ANameIsNeverAFormula) {
    struct Case {
        const char* name; // as the configuration's TOML string writes it
        const char* field;
    } cases[] = {
        {"=HYPERLINK(\\\"http://127.0.0.1/\\\")", "\"'=HYPERLINK(\"\"http://127.0.0.1/\"\")\""},
        {"+1", "'+1"},
        {"-5 hall", "'-5 hall"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"Hall = 1, east", "\"Hall = 1, east\""},
        {"Hall 1", "Hall 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TheDaysRow("name = \"" + std::string(c.name) + "\""),
                  "2026-12-17 00:00,+01:00,2026-12-18 00:00,+01:00," + kUnit + "," + c.field + ",2100,2100,kWh,0,0.0,0")
            << c.name;
}

// Hours, days and months in local time, where the clocks change: an hour
// twice, a day of 25 hours, a month that ends an hour sooner.
TEST_F(ReportTest, PeriodsAreLocalHoursDaysAndMonths) {
    struct Case {
        const char* what;
        std::time_t from, to;
        Period by;
        std::vector<std::string> periods; // each row's from and to with their offsets
    } cases[] = {
        {"hours as the clocks go back", Utc(2026, 10, 24, 23), Utc(2026, 10, 25, 3), Period::Hour,
         {"2026-10-25 01:00,+02:00,2026-10-25 02:00,+02:00", "2026-10-25 02:00,+02:00,2026-10-25 02:00,+01:00",
          "2026-10-25 02:00,+01:00,2026-10-25 03:00,+01:00", "2026-10-25 03:00,+01:00,2026-10-25 04:00,+01:00"}},
        {"days as the clocks go back", Utc(2026, 10, 23, 22), Utc(2026, 10, 26, 23), Period::Day,
         {"2026-10-24 00:00,+02:00,2026-10-25 00:00,+02:00", "2026-10-25 00:00,+02:00,2026-10-26 00:00,+01:00",
          "2026-10-26 00:00,+01:00,2026-10-27 00:00,+01:00"}},
        {"months from within one", Utc(2026, 10, 14, 22), Utc(2026, 12, 31, 23), Period::Month,
         {"2026-10-15 00:00,+02:00,2026-11-01 00:00,+01:00", "2026-11-01 00:00,+01:00,2026-12-01 00:00,+01:00",
          "2026-12-01 00:00,+01:00,2027-01-01 00:00,+01:00"}},
        {"months as the clocks go forward", Utc(2026, 1, 31, 23), Utc(2026, 4, 15, 22), Period::Month,
         {"2026-02-01 00:00,+01:00,2026-03-01 00:00,+01:00", "2026-03-01 00:00,+01:00,2026-04-01 00:00,+02:00",
          "2026-04-01 00:00,+02:00,2026-04-16 00:00,+02:00"}},
    };
    TemporaryFolder folder;
    SaveTheDay(folder.Path() + "/ledger.sqlite", {kUnit});
    const BridgeSettings settings = Settings(folder, "[[unit]]\naddress = \"" + kUnit + "\"\n");
    for (const Case& c : cases) {
        std::vector<std::string> periods;
        for (const std::string& line : Lines(settings, c.from, c.to, c.by))
            if (std::vector<std::string> fields = Fields(line); fields[0] != "from")
                periods.push_back(fields[0] + "," + fields[1] + "," + fields[2] + "," + fields[3]);
        EXPECT_EQ(periods, c.periods) << c.what;
    }
}

} // namespace
