// Home Assistant's MQTT discovery for a unit: one device with its meter
// reading, pulse total, rate, inputs, outputs and diagnostics as entities,
// and the topics their states are published on.
#pragma once

#include "bridge/configuration.h"

#include <string>
#include <vector>

// A retained message; an empty payload deletes what the topic held.
struct Publication {
    std::string topic;
    std::string payload;
};

// What the unit's identification says; model -1 until it has been read.
struct UnitIdentity {
    int model = -1;
    int unitId = -1;
    bool operator==(const UnitIdentity&) const = default;
};

// The topics under <topic_prefix>/<unit>/, the same for every unit.
namespace state_topic {
inline const char* const kAvailability = "availability";
inline const char* const kTotal = "total";
inline const char* const kReading = "reading";
inline const char* const kRate = "rate";
inline const char* const kPulseMode = "pulse_mode";
inline const char* const kCounting = "counting";
inline const char* const kGaps = "gaps";
inline const char* const kLastGap = "gaps/last";
inline std::string Input(int input) { return "input/" + std::to_string(input + 1); }   // 0 is DI1
inline std::string Output(int output) { return "output/" + std::to_string(output + 1); } // 0 is DO1
} // namespace state_topic

// The bridge's own availability, the broker's will: while it is "offline"
// every entity of its units is unavailable. <topic_prefix>/bridge/<bridge id>/availability
std::string BridgeAvailabilityTopic(const MqttSettings& mqtt);
// The units the bridge publishes, so that at its next connection it removes
// those it no longer has and none of another bridge's. <topic_prefix>/bridge/<bridge id>/units
std::string BridgeUnitsTopic(const MqttSettings& mqtt);
// <topic_prefix>/<unit>/<state>
std::string UnitTopic(const MqttSettings& mqtt, const std::string& topicId, const std::string& state);

// The unit's discovery configs: those of the entities it has, and empty ones
// for those it has not (the switches while its outputs are not writable, the
// meter sensors of a rate unit), so that Home Assistant drops them.
std::vector<Publication> Discovery(const MqttSettings& mqtt, const UnitSettings& unit, const UnitIdentity& identity);
// Empty configs and states for every entity a unit could have had: it has
// left the configuration.
std::vector<Publication> Removal(const MqttSettings& mqtt, const std::string& topicId);

// A rate to three significant digits, in plain decimals: a rate is an
// estimate, and a steady flow then publishes the same value each time.
std::string RatePayload(double pulsesPerSecond);
