// A unit's truth to and from JSON.
#include "simulator/unit_truth.h"

#include <nlohmann/json.hpp>

UnitTruth TruthOf(const SimulatedUnit& unit, std::uint16_t port, SimulatedUnit::Clock::time_point now) {
    return {port,           unit.PulsesArrived(now), unit.PulsesCounted(now), unit.PulseModeOn(),
            unit.Measuring(), unit.Count(now), unit.SetUpWrites()};
}

void to_json(nlohmann::json& json, const UnitTruth& truth) {
    json = {{"port", truth.port},           {"pulses_arrived", truth.pulsesArrived},
            {"pulses_counted", truth.pulsesCounted}, {"pulse_mode", truth.pulseMode},
            {"measuring", truth.measuring}, {"count", truth.count},
            {"set_up_writes", truth.setUpWrites}};
}

void from_json(const nlohmann::json& json, UnitTruth& truth) {
    json.at("port").get_to(truth.port);
    json.at("pulses_arrived").get_to(truth.pulsesArrived);
    json.at("pulses_counted").get_to(truth.pulsesCounted);
    json.at("pulse_mode").get_to(truth.pulseMode);
    json.at("measuring").get_to(truth.measuring);
    json.at("count").get_to(truth.count);
    json.at("set_up_writes").get_to(truth.setUpWrites);
}
