// The bridge's connection to its MQTT broker, on libmosquitto. A thread of its
// own runs the library's loop (keep-alive, TLS, reconnecting with a capped
// back-off) and hands every event over to the bridge's io_context, so that
// all of the bridge's state stays on its one thread.
#pragma once

#include "bridge/configuration.h"
#include "net/asio.h"

#include <openssl/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

struct mosquitto;

class MqttLink {
public:
    struct Events {
        std::function<void()> connected;
        std::function<void(const std::string& topic, const std::string& payload, bool retained)> message;
    };

    // Connects in the background; nothing is published until it is up.
    MqttLink(asio::io_context& io, const MqttSettings& settings, Events events);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // As the bridge's thread last heard.
    bool Connected() const { return connected_; }
    // Why the broker is not reached, as last said; empty while connected.
    const std::string& ProblemNow() const { return problem_; }
    // Another client found with the bridge's identity on the broker, as
    // last said; empty while none has been since the start.
    const std::string& ClashNow() const { return clash_; }
    // Says so in the log, each clash once, and keeps it for /metrics.
    void Clash(const std::string& words);
    // Messages handed to the library that the broker has not acknowledged
    // yet: the library keeps every one of them in memory.
    int Unacknowledged() const { return std::max(unacknowledged_.load(), 0); }
    // Retained, at QoS 1. While the broker is away the message is dropped:
    // on connecting again the bridge publishes its current state.
    void Publish(const std::string& topic, const std::string& payload);
    void Subscribe(const std::string& pattern);
    void Unsubscribe(const std::string& pattern);
    // Publishes the bridge's "offline", disconnects and ends the library's
    // thread.
    void Stop();

private:
    // The thread: connects, runs the library's loop until the connection
    // fails, waits out the back-off (1 s, doubling to 60 s) and connects
    // again.
    void Keep();
    static void OnConnect(mosquitto*, void* self, int code);
    static void OnDisconnect(mosquitto*, void* self, int code);
    static void OnMessage(mosquitto*, void* self, const struct mosquitto_message* message);
    static void OnPublish(mosquitto*, void* self, int id);
    static void OnLog(mosquitto*, void* self, int level, const char* words);
    // OpenSSL's check of the broker's certificate chain, in place of
    // libmosquitto's, and then the broker's name against the subjectAltName
    // alone.
    static int VerifyBroker(X509_STORE_CTX* chain, void* self);
    // Says what went wrong, each thing once until the broker is reached.
    void Problem(const std::string& words);
    static std::string Failure(int failed, int error);

    asio::io_context& io_;
    const MqttSettings& settings_;
    Events events_;
    mosquitto* client_ = nullptr;
    bool connected_ = false;    // on the bridge's thread
    std::chrono::steady_clock::time_point connectedAt_; // on the bridge's thread
    int shortConnections_ = 0;  // lost soon after connecting, one after the other, on the bridge's thread
    std::string clash_;         // on the bridge's thread
    // Counted down on the library's thread; reset at each connection, as the
    // library sends again what the broker had not acknowledged before it.
    std::atomic<int> unacknowledged_ = 0;
    std::set<std::string> said_; // problems logged since the last connection, on the bridge's thread
    std::string problem_;        // the last of them, on the bridge's thread
    bool upSinceLastTry_ = false; // on the link's thread: the back-off starts again
    bool answered_ = false;       // on the link's thread: the broker answered this attempt's CONNECT
    std::mutex lock_; // guards what follows, shared with the library's thread
    std::condition_variable wake_;
    std::atomic<bool> stopping_ = false; // read by the loop without the lock
    int offlineId_ = -1; // the message id of the last "offline"
    bool offlineDelivered_ = false;
    std::thread thread_;
};
