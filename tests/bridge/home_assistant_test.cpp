// Home Assistant's discovery as the bridge writes it, checked against the
// rules Home Assistant and its energy dashboard apply, unit kind by unit kind.
#include "bridge/home_assistant.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

namespace {

using Json = nlohmann::json;

// The units the energy dashboard takes for each device class.
const std::map<std::string, std::set<std::string>> kDashboardUnits = {
    {"energy", {"Wh", "kWh", "MWh", "GWh", "TWh", "MJ", "GJ"}},
    {"gas", {"m³", "L", "ft³", "CCF", "MCF"}},
    {"water", {"L", "m³", "gal", "ft³", "CCF", "MCF"}},
};

UnitSettings Unit(const std::string& address, const std::string& meter, const std::string& unit) {
    UnitSettings settings;
    std::string why;
    settings.address = *ParseUnitAddress(address, why);
    settings.name = "Meter at " + address;
    settings.meter = meter;
    settings.unitOfMeasurement = unit;
    settings.pulsesPerUnit = 1000;
    settings.topicId = address == "127.0.0.1" ? "127_0_0_1_10003" : "127_0_0_2_10003";
    return settings;
}

// The configs that are not empty, by their topic.
std::map<std::string, Json> Configs(const std::vector<Publication>& publications) {
    std::map<std::string, Json> configs;
    for (const Publication& publication : publications)
        if (!publication.payload.empty())
            configs[publication.topic] = Json::parse(publication.payload);
    return configs;
}

const Json* Entity(const std::map<std::string, Json>& configs, const std::string& object) {
    for (const auto& [topic, config] : configs)
        if (topic.ends_with("/" + object + "/config"))
            return &config;
    return nullptr;
}

TEST(HomeAssistantDiscoveryTest, EachMeterIsOneTheEnergyDashboardTakes) {
    struct Case {
        const char* meter;
        const char* unit;
        const char* deviceClass; // none for a plain count
    } cases[] = {
        {"energy", "kWh", "energy"}, {"energy", "Wh", "energy"}, {"gas", "m³", "gas"},
        {"water", "L", "water"},     {"water", "gal", "water"},  {"count", "", nullptr},
    };
    MqttSettings mqtt;
    for (const Case& c : cases) {
        const std::map<std::string, Json> configs =
            Configs(Discovery(mqtt, Unit("127.0.0.1", c.meter, c.unit), UnitIdentity{0, 11}));
        const Json* reading = Entity(configs, "reading");
        ASSERT_TRUE(reading) << c.meter;
        EXPECT_EQ((*reading)["state_class"], "total_increasing") << c.meter;
        EXPECT_EQ((*reading)["state_topic"], "korrin/127_0_0_1_10003/reading");
        if (c.deviceClass) {
            EXPECT_EQ((*reading)["device_class"], c.deviceClass) << c.meter;
            EXPECT_TRUE(kDashboardUnits.at(c.deviceClass).count((*reading)["unit_of_measurement"].get<std::string>()))
                << c.meter << " " << c.unit;
        } else {
            EXPECT_FALSE(reading->contains("device_class")) << "a plain count is no energy, gas or water";
        }
        EXPECT_EQ((*reading)["suggested_display_precision"], 3) << "1000 pulses per unit: a pulse is 0.001";
        // Every entity: the keys Home Assistant needs, and one device.
        for (const auto& [topic, config] : configs) {
            for (const char* key : {"name", "unique_id", "state_topic", "availability", "device", "origin"})
                EXPECT_TRUE(config.contains(key)) << topic << " lacks " << key;
            EXPECT_EQ(topic.rfind("homeassistant/", 0), 0u) << topic;
            EXPECT_EQ(config["device"]["identifiers"][0], "korrin_127_0_0_1_10003") << topic;
            EXPECT_EQ(config["device"]["model"], "KV-10") << topic;
            EXPECT_EQ(config["device"]["serial_number"], "unit ID B at 127.0.0.1:10003") << "as every tool writes it";
            EXPECT_EQ(config["availability_mode"], "all") << "unavailable when the bridge or the unit is";
        }
    }
}

TEST(HomeAssistantDiscoveryTest, EntitiesFollowTheUnitsKindModelAndWritableOutputs) {
    MqttSettings mqtt;
    UnitSettings exact = Unit("127.0.0.1", "energy", "kWh");
    UnitSettings writable = exact;
    writable.outputsWritable = true;
    UnitSettings rate = exact;
    rate.counting = Counting::Rate;
    struct Case {
        const char* what;
        const UnitSettings& unit;
        UnitIdentity identity;
        std::set<std::string> present, absent;
    } cases[] = {
        {"an exact unit", exact, {0, 1}, {"reading", "total", "rate", "gaps", "pulse_mode", "counting", "input_3"},
         {"input_4", "output_1"}},
        {"outputs writable, KV-10", writable, {0, 1}, {"output_1", "output_3"}, {}},
        {"outputs writable, KV-15 has none", writable, {5, 1}, {"input_5"}, {"output_1"}},
        {"outputs writable, model not read yet", writable, {}, {"output_3", "input_5"}, {}},
        {"a rate unit", rate, {0, 1}, {"rate", "input_1"}, {"reading", "total", "gaps"}},
    };
    for (const Case& c : cases) {
        const std::vector<Publication> publications = Discovery(mqtt, c.unit, c.identity);
        const std::map<std::string, Json> configs = Configs(publications);
        for (const std::string& object : c.present)
            EXPECT_TRUE(Entity(configs, object)) << c.what << ": " << object;
        for (const std::string& object : c.absent) {
            EXPECT_FALSE(Entity(configs, object)) << c.what << ": " << object;
            // Absent, it is still published, empty, so that it goes.
            EXPECT_TRUE(std::any_of(publications.begin(), publications.end(), [&](const Publication& p) {
                return p.payload.empty() && p.topic.find("/" + object + "/config") != std::string::npos;
            })) << c.what << ": " << object;
        }
    }
    const std::map<std::string, Json> writableConfigs = Configs(Discovery(mqtt, writable, {0, 1}));
    const Json* output = Entity(writableConfigs, "output_2");
    ASSERT_TRUE(output);
    EXPECT_EQ((*output)["command_topic"], "korrin/127_0_0_1_10003/output/2/set");
    EXPECT_EQ((*output)["state_topic"], "korrin/127_0_0_1_10003/output/2");
    EXPECT_EQ((*output)["optimistic"], false) << "the state is the unit's read-back";
    const std::map<std::string, Json> exactConfigs = Configs(Discovery(mqtt, exact, {0, 1}));
    const Json* pulseMode = Entity(exactConfigs, "pulse_mode");
    ASSERT_TRUE(pulseMode);
    EXPECT_EQ((*pulseMode)["entity_category"], "diagnostic");
}

TEST(HomeAssistantDiscoveryTest, UniqueIdsAreUniqueAcrossUnitsAndRemovalEmptiesEveryTopic) {
    MqttSettings mqtt;
    mqtt.discoveryPrefix = "ha";
    std::set<std::string> ids, topics;
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        UnitSettings unit = Unit(address, "water", "m³");
        unit.outputsWritable = true;
        for (const auto& [topic, config] : Configs(Discovery(mqtt, unit, {0, 2}))) {
            EXPECT_TRUE(ids.insert(config["unique_id"].get<std::string>()).second) << config["unique_id"];
            topics.insert(topic);
            EXPECT_EQ(topic.rfind("ha/", 0), 0u);
        }
    }
    for (const Publication& removal : Removal(mqtt, "127_0_0_1_10003")) {
        EXPECT_TRUE(removal.payload.empty()) << removal.topic;
        topics.erase(removal.topic);
    }
    for (const std::string& left : topics)
        EXPECT_NE(left.find("127_0_0_2_10003"), std::string::npos) << left << " outlived its unit's removal";
    EXPECT_EQ(Removal(mqtt, "127_0_0_1_10003").back().topic, "korrin/127_0_0_1_10003/availability");
}

TEST(HomeAssistantDiscoveryTest, TheReadingShowsOnePulse) {
    struct Case {
        double pulsesPerUnit;
        int digits;
    } cases[] = {{1, 0}, {10, 1}, {800, 3}, {1000, 3}, {1001, 4}, {0.5, 0}, {1e9, 6}};
    for (const Case& c : cases)
        EXPECT_EQ(ReadingPrecision(c.pulsesPerUnit), c.digits) << c.pulsesPerUnit;
}

} // namespace
