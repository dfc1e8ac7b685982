// korrin-bridge report: each exact unit's pulses per hour, day or month from
// the ledger, with the gaps that began in each period, as CSV that a
// spreadsheet reads.
#pragma once

#include "bridge/configuration.h"

#include <ctime>
#include <functional>
#include <string>

enum class Period { Hour, Day, Month };

// Writes the CSV from one moment to another (the end not included) through
// write, a line at a time as each is made, the heading before the ledger is
// opened; stops when write returns false. Throws LedgerError when the ledger
// cannot be read.
void Report(const BridgeSettings& settings, std::time_t from, std::time_t to, Period by,
            const std::function<bool(const std::string& line)>& write);
