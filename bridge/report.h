// korrin-bridge report: each exact unit's pulses per hour or day from the
// ledger, with the gaps that began in each period, as CSV.
#pragma once

#include "bridge/configuration.h"

#include <optional>
#include <string>

enum class Period { Hour, Day };

// "2026-12-17" or "2026-12-17T06:00", in local time: seconds since 1970;
// nothing for anything else.
std::optional<double> ParseLocalTime(const std::string& text);

// The CSV from one moment to another (seconds since 1970, the end not
// included); throws LedgerError when the ledger cannot be read.
std::string Report(const BridgeSettings& settings, double from, double to, Period by);
