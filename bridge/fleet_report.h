// korrin-bridge report --fleet: the report's CSV from the fleet's database,
// for every bridge of it or one.
#pragma once

#include "bridge/report.h"

#include <optional>
#include <stdexcept>

// The fleet's database that cannot be read; the message says why.
struct FleetReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes the CSV as Report does, from the database [fleet] names, read as
// its role: a unit is its site and address, "north/127.0.0.5:10003", its
// figures those of every bridge that shipped it, or of the one named. Its
// name, quantity and unit of measurement are the configuration's for a unit
// of its own site that it names. Throws FleetReadError, also when the one
// bridge named has nothing there.
void FleetReport(const BridgeSettings& settings, const std::optional<std::string>& bridge, std::time_t from,
                 std::time_t to, Period by, const std::function<bool(const std::string& line)>& write);
