// The topics the bridge publishes its state on, under <topic_prefix>, and
// their payloads: what any MQTT client reads, with or without Home Assistant.
#pragma once

#include "bridge/configuration.h"

#include <string>

// A retained message; an empty payload deletes what the topic held.
struct Publication {
    std::string topic;
    std::string payload;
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

// A rate to three significant digits, in plain decimals: a rate is an
// estimate, and a steady flow then publishes the same value each time.
std::string RatePayload(double pulsesPerSecond);
