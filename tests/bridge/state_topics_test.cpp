// The state topics' names and payloads as any MQTT client reads them.
#include "bridge/state_topics.h"

#include <gtest/gtest.h>

namespace {

MqttSettings Mqtt() {
    MqttSettings mqtt;
    mqtt.topicPrefix = "korrin";
    mqtt.bridgeId = "host_1";
    return mqtt;
}

TEST(StateTopicsTest, TopicsAreUnderThePrefix) {
    const MqttSettings mqtt = Mqtt();
    EXPECT_EQ(BridgeAvailabilityTopic(mqtt), "korrin/bridge/host_1/availability");
    EXPECT_EQ(BridgeUnitsTopic(mqtt), "korrin/bridge/host_1/units");
    EXPECT_EQ(UnitTopic(mqtt, "127_0_0_1_10003", state_topic::Input(0)), "korrin/127_0_0_1_10003/input/1");
    EXPECT_EQ(UnitTopic(mqtt, "127_0_0_1_10003", state_topic::Output(2)), "korrin/127_0_0_1_10003/output/3");
}

TEST(StateTopicsTest, TheRateHasThreeSignificantDigits) {
    struct Case {
        double rate;
        const char* payload;
    } cases[] = {{0, "0"},          {-1, "0"},         {24.96, "25.0"},     {25.04, "25.0"}, {0.25, "0.250"},
                 {0.001234, "0.00123"}, {1e-9, "0.000000"}, {1480.4, "1480"}, {99.96, "100.0"}};
    for (const Case& c : cases)
        EXPECT_EQ(RatePayload(c.rate), c.payload) << c.rate;
}

} // namespace
