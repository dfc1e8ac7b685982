#include "bridge/report.h"

#include "bridge/ledger.h"

#include <ctime>

namespace {

std::string LocalText(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M%z", &local);
    return text;
}

// The next period's start: a day is a calendar day in local time, 23 or 25
// hours long when the clocks change.
std::time_t After(std::time_t start, Period by) {
    if (by == Period::Hour)
        return start + 3600;
    std::tm local{};
    localtime_r(&start, &local);
    local.tm_mday += 1;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// A field as CSV writes it: in double quotes, doubled inside, when it holds
// a comma, a quote or a line break.
std::string Field(const std::string& text) {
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

} // namespace

std::optional<double> ParseLocalTime(const std::string& text) {
    for (const char* format : {"%Y-%m-%d", "%Y-%m-%dT%H:%M"}) {
        std::tm local{};
        const char* end = strptime(text.c_str(), format, &local);
        if (end && *end == '\0') {
            local.tm_isdst = -1;
            std::time_t moment = std::mktime(&local);
            if (moment != static_cast<std::time_t>(-1))
                return static_cast<double>(moment);
        }
    }
    return std::nullopt;
}

std::string Report(const BridgeSettings& settings, double from, double to, Period by) {
    Ledger ledger(settings.ledger, Ledger::Use::Read);
    std::string csv = "from,to,unit,name,pulses,quantity,unit_of_measurement,gaps,uncounted_seconds,"
                      "estimated_uncounted_pulses\n";
    for (std::time_t start = static_cast<std::time_t>(from); start < to;) {
        std::time_t end = std::min<std::time_t>(After(start, by), static_cast<std::time_t>(to));
        for (const UnitSettings& unit : settings.units) {
            if (unit.counting != Counting::Exact)
                continue;
            PeriodTotals period = ledger.Period(unit.address.Text(), static_cast<double>(start), static_cast<double>(end));
            // Pulses the ledger cannot tell are left empty, never counted from 0.
            const std::string pulses = period.pulses ? std::to_string(*period.pulses) : "";
            const std::string quantity =
                period.pulses ? Decimal(static_cast<double>(*period.pulses) / unit.pulsesPerUnit, 3) : "";
            csv += LocalText(start) + "," + LocalText(end) + "," + unit.address.Text() + "," + Field(unit.name) + "," +
                   pulses + "," + quantity + "," + Field(unit.unitOfMeasurement) + "," + std::to_string(period.gaps.gaps) +
                   "," + Decimal(period.gaps.seconds, 1) + "," + Decimal(period.gaps.estimate, 0) + "\n";
        }
        start = end;
    }
    return csv;
}
