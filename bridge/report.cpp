#include "bridge/report.h"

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

// The ledger's figures: for the exact units of the configuration, then those
// of the ledger it no longer names as exact, whose history the ledger still
// keeps.
class LedgerSource : public ReportSource {
public:
    explicit LedgerSource(const BridgeSettings& settings) : ledger_(settings.ledger, Ledger::Use::Read) {
        for (const UnitSettings& unit : settings.units)
            if (unit.counting == Counting::Exact)
                units_.push_back({unit.address.Text(), &unit});
        for (const std::string& address : ledger_.Units()) {
            auto at = [&address](const auto& unit) { return unit.unit == address; };
            if (std::none_of(units_.begin(), units_.end(), at)) {
                auto configured =
                    std::find_if(settings.units.begin(), settings.units.end(),
                                 [&address](const UnitSettings& unit) { return unit.address.Text() == address; });
                units_.push_back({address, configured == settings.units.end() ? nullptr : &*configured});
            }
        }
    }
    const std::vector<ReportedUnit>& Units() const override { return units_; }
    std::vector<PeriodTotals> Totals(std::time_t from, std::time_t to) override {
        std::vector<PeriodTotals> totals;
        for (const ReportedUnit& unit : units_)
            totals.push_back(ledger_.Period(unit.unit, static_cast<double>(from), static_cast<double>(to)));
        return totals;
    }

private:
    Ledger ledger_;
    std::vector<ReportedUnit> units_;
};

std::string Row(std::time_t start, std::time_t end, const ReportedUnit& unit, const PeriodTotals& period) {
    const UnitSettings* settings = unit.settings;
    // Pulses the ledger cannot tell are left empty, never counted from 0.
    const std::string pulses = period.pulses ? std::to_string(*period.pulses) : "";
    const std::string quantity =
        period.pulses && settings ? Decimal(static_cast<double>(*period.pulses) / settings->pulsesPerUnit,
                                            ReadingPrecision(settings->pulsesPerUnit))
                                  : "";
    return LocalDateTime(start) + "," + UtcOffset(start) + "," + LocalDateTime(end) + "," + UtcOffset(end) + "," +
           Field(unit.unit) + "," + (settings ? Field(settings->name) : "") + "," + pulses + "," + quantity + "," +
           (settings ? Field(settings->unitOfMeasurement) : "") + "," + std::to_string(period.gaps.gaps) + "," +
           Decimal(period.gaps.seconds, 1) + "," + Decimal(period.gaps.estimate, 0) + "\n";
}

} // namespace

void WriteReport(const std::function<std::unique_ptr<ReportSource>()>& open, std::time_t from, std::time_t to,
                 Period by, const std::function<bool(const std::string& line)>& write) {
    // Written before the source is opened, so that a closed standard output
    // is found before the ledger can take its descriptor.
    if (!write(kHeading))
        return;
    const std::unique_ptr<ReportSource> source = open();
    for (std::time_t start = from; start < to;) {
        const std::time_t end = std::min(After(start, by), to);
        const std::vector<PeriodTotals> totals = source->Totals(start, end);
        for (std::size_t unit = 0; unit < totals.size(); ++unit)
            if (!write(Row(start, end, source->Units()[unit], totals[unit])))
                return;
        start = end;
    }
}

void Report(const BridgeSettings& settings, std::time_t from, std::time_t to, Period by,
            const std::function<bool(const std::string& line)>& write) {
    WriteReport([&settings] { return std::make_unique<LedgerSource>(settings); }, from, to, by, write);
}
