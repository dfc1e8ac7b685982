// Home Assistant's MQTT discovery for a unit: one device with its meter
// reading, pulse total, rate, inputs, outputs and diagnostics as entities,
// each reading one of the unit's state topics.
#pragma once

#include "bridge/configuration.h"
#include "bridge/state_topics.h"

#include <string>
#include <vector>

// What the unit's identification says; model -1 until it has been read.
struct UnitIdentity {
    int model = -1;
    int unitId = -1;
    bool operator==(const UnitIdentity&) const = default;
};

// The unit's discovery configs: those of the entities it has, and empty ones
// for those it has not (the switches while its outputs are not writable, the
// meter sensors of a rate unit), so that Home Assistant drops them.
std::vector<Publication> Discovery(const MqttSettings& mqtt, const UnitSettings& unit, const UnitIdentity& identity);
// Empty configs and states for every entity a unit could have had: it has
// left the configuration.
std::vector<Publication> Removal(const MqttSettings& mqtt, const std::string& topicId);
