// The kinds of meter a unit may stand for, with what each means to the
// configuration and to Home Assistant.
#pragma once

#include <set>
#include <string>
#include <vector>

struct MeterKind {
    std::string name;
    std::string unitOfMeasurement; // when the file names none
    // The units Home Assistant's energy dashboard takes for it; empty: any.
    std::set<std::string> dashboardUnits;
    // Home Assistant's, by which its energy dashboard offers the meter; nullptr: none.
    const char* deviceClass;
};

// The first is a unit's when the file names none.
inline const std::vector<MeterKind> kMeterKinds = {
    {"energy", "kWh", {"Wh", "kWh", "MWh", "GWh", "TWh", "MJ", "GJ"}, "energy"},
    {"gas", "m³", {"m³", "L", "ft³", "CCF", "MCF"}, "gas"},
    {"water", "m³", {"L", "m³", "gal", "ft³", "CCF", "MCF"}, "water"},
    {"count", "", {}, nullptr},
};

// The kind of that name; nullptr when there is none.
const MeterKind* FindMeterKind(const std::string& name);
// The names quoted, as a message lists them: "energy", "gas", "water" or "count".
std::string MeterKindNames();
