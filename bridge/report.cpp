#include "bridge/report.h"

#include "bridge/ledger.h"
#include "bridge/local_time.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kHeading =
    "from,from_utc_offset,to,to_utc_offset,unit,name,pulses,quantity,unit_of_measurement,gaps,uncounted_seconds,"
    "estimated_uncounted_pulses\n";

// The next period's start: a day is a calendar day in local time, 23 or 25
// hours long when the clocks change, and a month runs from its first day's
// midnight.
std::time_t After(std::time_t start, Period by) {
    if (by == Period::Hour)
        return start + 3600;
    std::tm local{};
    localtime_r(&start, &local);
    if (by == Period::Day) {
        local.tm_mday += 1;
    } else {
        local.tm_mon += 1;
        local.tm_mday = 1;
        local.tm_hour = local.tm_min = local.tm_sec = 0;
    }
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// A field as CSV writes it: in double quotes, doubled inside, when it holds
// a comma, a quote or a line break. A name that a spreadsheet would take
// for a formula, as it begins with = + - or @, gets a ' before it and
// stays text: the report is opened by people who never wrote the names.
std::string Field(const std::string& name) {
    const std::string text = !name.empty() && std::string_view("=+-@").find(name[0]) != std::string_view::npos
                                 ? "'" + name
                                 : name;
    if (text.find_first_of(",\"\n\r") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string Decimal(double value, int digits) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// A unit the report has rows for, by its key in the ledger; its settings are
// nothing once it has left the configuration.
struct Reported {
    std::string address;
    const UnitSettings* settings;
};

// The exact units of the configuration, then those of the ledger it no
// longer names as exact, whose history the ledger still keeps.
std::vector<Reported> ReportedUnits(const BridgeSettings& settings, Ledger& ledger) {
    std::vector<Reported> units;
    for (const UnitSettings& unit : settings.units)
        if (unit.counting == Counting::Exact)
            units.push_back({unit.address.Text(), &unit});
    for (const std::string& address : ledger.Units()) {
        auto at = [&address](const auto& unit) { return unit.address == address; };
        if (std::none_of(units.begin(), units.end(), at)) {
            auto configured = std::find_if(settings.units.begin(), settings.units.end(),
                                           [&address](const UnitSettings& unit) { return unit.address.Text() == address; });
            units.push_back({address, configured == settings.units.end() ? nullptr : &*configured});
        }
    }
    return units;
}

std::string Row(std::time_t start, std::time_t end, const Reported& unit, const PeriodTotals& period) {
    const UnitSettings* settings = unit.settings;
    // Pulses the ledger cannot tell are left empty, never counted from 0.
    const std::string pulses = period.pulses ? std::to_string(*period.pulses) : "";
    const std::string quantity =
        period.pulses && settings ? Decimal(static_cast<double>(*period.pulses) / settings->pulsesPerUnit,
                                            ReadingPrecision(settings->pulsesPerUnit))
                                  : "";
    return LocalDateTime(start) + "," + UtcOffset(start) + "," + LocalDateTime(end) + "," + UtcOffset(end) + "," +
           unit.address + "," + (settings ? Field(settings->name) : "") + "," + pulses + "," + quantity + "," +
           (settings ? Field(settings->unitOfMeasurement) : "") + "," + std::to_string(period.gaps.gaps) + "," +
           Decimal(period.gaps.seconds, 1) + "," + Decimal(period.gaps.estimate, 0) + "\n";
}

} // namespace

void Report(const BridgeSettings& settings, std::time_t from, std::time_t to, Period by,
            const std::function<bool(const std::string& line)>& write) {
    // Written before the ledger is opened, so that a closed standard output
    // is found before the ledger can take its descriptor.
    if (!write(kHeading))
        return;
    Ledger ledger(settings.ledger, Ledger::Use::Read);
    const std::vector<Reported> units = ReportedUnits(settings, ledger);
    for (std::time_t start = from; start < to;) {
        const std::time_t end = std::min(After(start, by), to);
        for (const Reported& unit : units)
            if (!write(Row(start, end, unit, ledger.Period(unit.address, static_cast<double>(start),
                                                             static_cast<double>(end)))))
                return;
        start = end;
    }
}
