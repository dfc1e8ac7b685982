#include "bridge/home_assistant.h"
#include "bridge/meters.h"
#include "protocol/reply_decoding.h"
#include "protocol/unit_models.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Which units have an entity.
enum class Has { Every, Exact, Inputs, Outputs };

struct Entity {
    const char* component;
    std::string object; // unique within the unit
    std::string name;
    std::string state;  // under the unit's topics
    Has has;
    int index = 0;      // of an input or output
};

std::vector<Entity> Entities() {
    std::vector<Entity> entities = {
        {"sensor", "reading", "Meter reading", state_topic::kReading, Has::Exact},
        {"sensor", "total", "Pulses", state_topic::kTotal, Has::Exact},
        {"sensor", "rate", "Pulse rate", state_topic::kRate, Has::Every},
        {"binary_sensor", "pulse_mode", "Pulse mode", state_topic::kPulseMode, Has::Every},
        {"binary_sensor", "counting", "Counting", state_topic::kCounting, Has::Every},
        {"sensor", "gaps", "Gaps", state_topic::kGaps, Has::Exact},
    };
    for (int input = 0; input < kInputCount; ++input)
        entities.push_back({"binary_sensor", "input_" + std::to_string(input + 1), "DI" + std::to_string(input + 1),
                            state_topic::Input(input), Has::Inputs, input});
    for (int output = 0; output < kOutputCount; ++output)
        entities.push_back({"switch", "output_" + std::to_string(output + 1), "DO" + std::to_string(output + 1),
                            state_topic::Output(output), Has::Outputs, output});
    return entities;
}

bool Present(const Entity& entity, const UnitSettings& unit, const UnitIdentity& identity) {
    switch (entity.has) {
    case Has::Every:
        return true;
    case Has::Exact:
        return unit.counting == Counting::Exact;
    case Has::Inputs:
        return entity.index < InputsReported(identity.model);
    case Has::Outputs:
        return unit.outputsWritable && entity.index < OutputsOf(identity.model);
    }
    return false;
}

std::string ConfigTopic(const MqttSettings& mqtt, const std::string& topicId, const Entity& entity) {
    return mqtt.discoveryPrefix + "/" + entity.component + "/korrin_" + topicId + "/" + entity.object + "/config";
}

// Home Assistant's device class for the meter; nullptr for one its energy
// dashboard does not take.
const char* DeviceClass(const std::string& meter) {
    const MeterKind* kind = FindMeterKind(meter);
    return kind ? kind->deviceClass : nullptr;
}

Json Config(const MqttSettings& mqtt, const UnitSettings& unit, const UnitIdentity& identity, const Entity& entity) {
    const std::string unitTopic = UnitTopic(mqtt, unit.topicId, "");
    Json config;
    config["name"] = entity.name;
    config["unique_id"] = "korrin_" + unit.topicId + "_" + entity.object;
    config["state_topic"] = unitTopic + entity.state;
    // Unavailable when the bridge is gone or the unit cannot be read.
    config["availability"] = Json::array({{{"topic", BridgeAvailabilityTopic(mqtt)}},
                                          {{"topic", unitTopic + state_topic::kAvailability}}});
    config["availability_mode"] = "all";
    Json device;
    device["identifiers"] = Json::array({"korrin_" + unit.topicId});
    device["name"] = unit.name;
    if (KnownModel(identity.model))
        device["model"] = UnitModelTable[identity.model].name;
    if (identity.unitId >= 0)
        device["serial_number"] = std::string("unit ID ") + UnitIdDigit(identity.unitId) + " at " + unit.address.Text();
    config["device"] = device;
    config["origin"] = {{"name", "korrin-bridge"}, {"sw_version", KORRIN_VERSION}};

    if (entity.object == "reading") {
        if (const char* deviceClass = DeviceClass(unit.meter))
            config["device_class"] = deviceClass;
        if (!unit.unitOfMeasurement.empty())
            config["unit_of_measurement"] = unit.unitOfMeasurement;
        config["state_class"] = "total_increasing";
        config["suggested_display_precision"] = ReadingPrecision(unit.pulsesPerUnit);
    } else if (entity.object == "total") {
        config["state_class"] = "total_increasing";
        config["unit_of_measurement"] = "pulses";
    } else if (entity.object == "rate") {
        config["state_class"] = "measurement";
        config["unit_of_measurement"] = "pulses/s";
        config["suggested_display_precision"] = 2;
    } else if (entity.object == "gaps") {
        config["state_class"] = "total_increasing";
        config["entity_category"] = "diagnostic";
        config["json_attributes_topic"] = unitTopic + state_topic::kLastGap;
    } else if (entity.object == "pulse_mode" || entity.object == "counting") {
        config["entity_category"] = "diagnostic";
    }
    if (std::string(entity.component) != "sensor") {
        config["payload_on"] = "ON";
        config["payload_off"] = "OFF";
    }
    if (std::string(entity.component) == "switch") {
        // The state comes from the unit's read-back, never from the command.
        config["command_topic"] = unitTopic + entity.state + "/set";
        config["optimistic"] = false;
    }
    return config;
}

} // namespace

std::vector<Publication> Discovery(const MqttSettings& mqtt, const UnitSettings& unit, const UnitIdentity& identity) {
    std::vector<Publication> configs;
    for (const Entity& entity : Entities())
        configs.push_back({ConfigTopic(mqtt, unit.topicId, entity),
                           Present(entity, unit, identity) ? Config(mqtt, unit, identity, entity).dump() : ""});
    return configs;
}

std::vector<Publication> Removal(const MqttSettings& mqtt, const std::string& topicId) {
    std::vector<Publication> configs;
    for (const Entity& entity : Entities()) {
        configs.push_back({ConfigTopic(mqtt, topicId, entity), ""});
        configs.push_back({UnitTopic(mqtt, topicId, entity.state), ""});
    }
    configs.push_back({UnitTopic(mqtt, topicId, state_topic::kLastGap), ""});
    // Last: a bridge that stops half way finds the unit again by it.
    configs.push_back({UnitTopic(mqtt, topicId, state_topic::kAvailability), ""});
    return configs;
}
