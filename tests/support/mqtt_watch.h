// MQTT for the tests through Debian's mosquitto clients: a subscriber kept running, publishing, retained messages.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct MqttMessage {
    std::string topic;
    std::string payload;
    // Published with the retain flag, or handed over from the broker's
    // retained messages when the subscription began. An empty retained
    // payload is the deletion of a retained message.
    bool retained = false;
};

// Subscribes anonymously on 127.0.0.1 to the topics (filters with + and #
// too) and keeps every message that arrives, in order. mosquitto_sub
// reconnects and subscribes again by itself when the broker comes back after
// a restart; what is published while it is away is lost.
// The numbers published on the topic, in order; an empty payload, a
// retained message deleted, is none.
std::vector<long long> Totals(const std::vector<MqttMessage>& messages, const std::string& topic);

class MqttWatch {
public:
    // Returns once the subscription is in place, so that a message published
    // next is seen; throws std::runtime_error when it is not within a
    // generous deadline.
    MqttWatch(int port, std::vector<std::string> topics);
    ~MqttWatch();
    MqttWatch(const MqttWatch&) = delete;
    MqttWatch& operator=(const MqttWatch&) = delete;

    // Every message so far, without waiting for more.
    std::vector<MqttMessage> Messages();
    // Polls until done holds for the messages so far; false when it still
    // does not once the time is up.
    bool WaitFor(const std::function<bool(const std::vector<MqttMessage>&)>& done,
                 std::chrono::seconds within = std::chrono::seconds(30));
    // What mosquitto_sub has said on its standard error, such as a lost
    // connection.
    std::string Errors();

private:
    // Reads what mosquitto_sub has printed since last time into messages_.
    void Collect();
    bool Subscribing();
    // Kills mosquitto_sub and closes its files.
    void End();

    int pid_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::string unfinished_; // a line not printed whole yet
    std::string said_;       // on its standard error
    std::string readyTopic_;
    bool ready_ = false;
    std::vector<MqttMessage> messages_;
};

// Publishes one message with QoS 1 on 127.0.0.1 and waits until the broker
// has acknowledged it; an empty payload goes as a zero-length message.
// Throws std::runtime_error, with what mosquitto_pub printed, when it fails.
void MqttPublish(int port, const std::string& topic, const std::string& payload, bool retain = false);

// The retained messages the broker holds now for the filter, by topic.
// Throws std::runtime_error when it cannot subscribe.
std::map<std::string, std::string> MqttRetained(int port, const std::string& topicFilter);
