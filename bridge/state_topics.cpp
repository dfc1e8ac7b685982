#include "bridge/state_topics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string BridgeAvailabilityTopic(const MqttSettings& mqtt) {
    return mqtt.topicPrefix + "/bridge/" + mqtt.bridgeId + "/availability";
}

std::string BridgeUnitsTopic(const MqttSettings& mqtt) { return mqtt.topicPrefix + "/bridge/" + mqtt.bridgeId + "/units"; }

std::string UnitTopic(const MqttSettings& mqtt, const std::string& topicId, const std::string& state) {
    return mqtt.topicPrefix + "/" + topicId + "/" + state;
}

std::string RatePayload(double pulsesPerSecond) {
    if (!(pulsesPerSecond > 0))
        return "0";
    const int decimals = std::clamp(2 - static_cast<int>(std::floor(std::log10(pulsesPerSecond))), 0, 6);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, pulsesPerSecond);
    return text;
}
