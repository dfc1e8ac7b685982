// What korrin-sim's control interface tells of one unit, and how it is
// written in JSON: the one place that names the fields, for the simulator
// and for whoever reads it.
#pragma once

#include "simulator/simulated_unit.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

struct UnitTruth {
    std::uint16_t port = 0;     // "port": the unit's TCP port
    long long pulsesArrived = 0; // "pulses_arrived": pulses on its counting input since the simulator started
    long long pulsesCounted = 0; // "pulses_counted": of those, the ones it counted
    bool pulseMode = false;     // "pulse_mode"
    bool measuring = false;     // "measuring": the START-STOP measurement runs
    long long count = 0;        // "count": what F5 04 answers now; above 65535 it answers the overflow mark
    long long setUpWrites = 0;  // "set_up_writes": requests that switched pulse mode, wrote the setting, started or stopped
};

UnitTruth TruthOf(const SimulatedUnit& unit, std::uint16_t port, SimulatedUnit::Clock::time_point now);

// For nlohmann::json's conversions. Reading throws nlohmann::json::exception
// when a field is missing or of another type.
void to_json(nlohmann::json& json, const UnitTruth& truth);
void from_json(const nlohmann::json& json, UnitTruth& truth);
