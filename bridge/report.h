// korrin-bridge report: each exact unit's pulses per hour, day or month from
// the ledger, with the gaps that began in each period, as CSV that a
// spreadsheet reads; the same CSV from the fleet's database is made here too.
#pragma once

#include "bridge/configuration.h"
#include "bridge/ledger.h"

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class Period { Hour, Day, Month };

// A unit the report has rows for: what its unit column says, and its
// settings, nothing when the configuration does not name it.
struct ReportedUnit {
    std::string unit;
    const UnitSettings* settings;
};

// Where a report's minutes and gaps come from: the bridge's own ledger, or
// the fleet's database.
class ReportSource {
public:
    virtual ~ReportSource() = default;
    // The units, in the order of their rows.
    virtual const std::vector<ReportedUnit>& Units() const = 0;
    // Each unit's totals from one moment to another, in the order of Units().
    virtual std::vector<PeriodTotals> Totals(std::time_t from, std::time_t to) = 0;
};

// Writes the CSV from one moment to another (the end not included) through
// write, a line at a time as each is made, the heading before open is called
// for the source; stops when write returns false.
void WriteReport(const std::function<std::unique_ptr<ReportSource>()>& open, std::time_t from, std::time_t to,
                 Period by, const std::function<bool(const std::string& line)>& write);

// The ledger's report. Throws LedgerError when the ledger cannot be read.
void Report(const BridgeSettings& settings, std::time_t from, std::time_t to, Period by,
            const std::function<bool(const std::string& line)>& write);
