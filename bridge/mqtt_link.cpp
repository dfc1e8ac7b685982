#include "bridge/mqtt_link.h"
#include "bridge/broker_name.h"
#include "bridge/state_topics.h"

#include <mosquitto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kQos = 1;
constexpr unsigned kFirstRetrySeconds = 1, kLongestRetrySeconds = 60;
// How long the loop waits on the socket at most: a stop is seen within it.
constexpr int kLoopMilliseconds = 500;
constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";
constexpr auto kOfflineWithin = std::chrono::seconds(2);
// A broker that takes the connection but has not answered the CONNECT in
// this long is not coming: a TLS port given plain MQTT, a handshake that
// stalls, something that is no broker at all.
constexpr auto kAnswerWithin = std::chrono::seconds(kKeepAliveSeconds / 2);
// A broker drops the older of two clients with one client id as the other
// connects: two bridges with one id take turns, each lost within the first
// retry's time of connecting. Twice in a row is no chance of the network.
constexpr auto kShortConnection = std::chrono::seconds(5);
constexpr int kShortConnectionsToClash = 2;

// libmosquitto takes a connection that failed or was closed before its TLS
// handshake for one still under way, and writes the handshake into the dead
// socket as fast as it can; the socket itself tells. A connect under way is
// waited for here, a loop's time at most, so that its own error is asked
// before the library's first write hides it behind EPIPE.
std::string DeadSocket(int socket) {
    if (socket < 0)
        return {};
    pollfd watched{socket, POLLOUT, 0};
    if (poll(&watched, 1, kLoopMilliseconds) != 1 || !(watched.revents & (POLLERR | POLLHUP)))
        return {};
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
        return std::strerror(error);
    return "the connection was refused or closed before the broker answered";
}

} // namespace

MqttLink::MqttLink(asio::io_context& io, const MqttSettings& settings, Events events)
    : io_(io), settings_(settings), events_(std::move(events)) {
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
    client_ = mosquitto_new(settings.clientId.c_str(), true, this);
    if (!client_)
        throw std::runtime_error("cannot make an MQTT client");
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The bridge's thread publishes while the link's thread runs the loop.
    mosquitto_threaded_set(client_, true);
    mosquitto_connect_callback_set(client_, OnConnect);
    mosquitto_disconnect_callback_set(client_, OnDisconnect);
    mosquitto_message_callback_set(client_, OnMessage);
    mosquitto_log_callback_set(client_, OnLog);
    mosquitto_publish_callback_set(client_, OnPublish);
    const std::string will = BridgeAvailabilityTopic(settings);
    mosquitto_will_set(client_, will.c_str(), static_cast<int>(std::char_traits<char>::length(kOffline)), kOffline,
                       kQos, true);
    if (!settings.username.empty())
        mosquitto_username_pw_set(client_, settings.username.c_str(),
                                  settings.password.empty() ? nullptr : settings.password.c_str());
    if (!settings.caFile.empty()) {
        auto file = [](const std::string& path) { return path.empty() ? nullptr : path.c_str(); };
        int failed = mosquitto_tls_set(client_, settings.caFile.c_str(), nullptr, file(settings.certFile),
                                       file(settings.keyFile), nullptr);
        // The broker's certificate is checked against the CA.
        if (!failed)
            failed = mosquitto_tls_opts_set(client_, 1, nullptr, nullptr);
        // libmosquitto checks the broker's name too, but takes the CN for it
        // whenever the subjectAltName has no DNS entry, as in a certificate
        // made for another IP address. The context is ours, so that our
        // check takes the place of the library's; the library still sets
        // the CA, the client certificate and the TLS versions on it.
        if (!failed) {
            SSL_CTX* context = SSL_CTX_new(TLS_client_method());
            if (!context) {
                mosquitto_destroy(client_);
                throw std::runtime_error("cannot make a TLS context");
            }
            SSL_CTX_set_cert_verify_callback(context, VerifyBroker, this);
            failed = mosquitto_void_option(client_, MOSQ_OPT_SSL_CTX, context);
            SSL_CTX_free(context); // the library holds it
            if (!failed)
                failed = mosquitto_int_option(client_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 1);
        }
        if (failed) {
            mosquitto_destroy(client_);
            throw std::runtime_error(std::string("the TLS files cannot be used: ") + mosquitto_strerror(failed));
        }
    }
    thread_ = std::thread([this] { Keep(); });
}

MqttLink::~MqttLink() {
    // The thread uses client_ until it is joined, so this must come before the destroy.
    Stop();
    mosquitto_destroy(client_);
}

void MqttLink::Keep() {
    unsigned wait = kFirstRetrySeconds;
    for (;;) {
        answered_ = false;
        int failed = mosquitto_connect_async(client_, settings_.host.c_str(), settings_.port, kKeepAliveSeconds);
        std::string words = failed ? Failure(failed, errno) : "";
        const auto tried = std::chrono::steady_clock::now();
        while (words.empty() && !stopping_) {
            if (!answered_) {
                words = DeadSocket(mosquitto_socket(client_));
                if (words.empty() && std::chrono::steady_clock::now() - tried > kAnswerWithin)
                    words = "no answer from the broker within " +
                            std::to_string(std::chrono::seconds(kAnswerWithin).count()) + " s";
                if (!words.empty())
                    break;
            }
            failed = mosquitto_loop(client_, kLoopMilliseconds, 1);
            // Once the broker has answered, a connection lost or refused is
            // told by the callbacks; before, only here.
            if (failed && !answered_)
                words = failed == MOSQ_ERR_CONN_LOST ? "the connection was closed before the broker answered"
                                                     : Failure(failed, errno);
            else if (failed)
                break;
        }
        if (upSinceLastTry_)
            wait = kFirstRetrySeconds;
        upSinceLastTry_ = false;
        std::unique_lock<std::mutex> hold(lock_);
        if (stopping_)
            return;
        // Also after faults the library takes for lasting (TLS, a name that
        // does not resolve): a broker that is put right is found again.
        if (!words.empty())
            asio::post(io_, [this, words] { Problem(words); });
        wake_.wait_for(hold, std::chrono::seconds(wait), [this] { return stopping_.load(); });
        if (stopping_)
            return;
        wait = std::min(wait * 2, kLongestRetrySeconds);
    }
}

std::string MqttLink::Failure(int failed, int error) {
    return failed == MOSQ_ERR_ERRNO ? std::strerror(error) : mosquitto_strerror(failed);
}

void MqttLink::Publish(const std::string& topic, const std::string& payload) {
    if (connected_ && mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                        payload.data(), kQos, true) == MOSQ_ERR_SUCCESS)
        ++unacknowledged_;
}

void MqttLink::Subscribe(const std::string& pattern) {
    if (connected_)
        mosquitto_subscribe(client_, nullptr, pattern.c_str(), kQos);
}

void MqttLink::Unsubscribe(const std::string& pattern) {
    if (connected_)
        mosquitto_unsubscribe(client_, nullptr, pattern.c_str());
}

// Ends the link from the bridge's thread. A second call, such as the destructor's, finds the
// thread joined already and does nothing.
void MqttLink::Stop() {
    if (!thread_.joinable())
        return;
    std::unique_lock<std::mutex> hold(lock_);
    // A clean disconnect sends no will: the "offline" goes out first, and
    // the disconnect waits for the broker to have it, a while at most.
    if (connected_) {
        const std::string topic = BridgeAvailabilityTopic(settings_);
        int id = 0;
        if (mosquitto_publish(client_, &id, topic.c_str(), static_cast<int>(std::char_traits<char>::length(kOffline)),
                              kOffline, kQos, true) == MOSQ_ERR_SUCCESS) {
            // The lock is held since before the publish, so OnPublish cannot compare an
            // acknowledgement with offlineId_ until the id is stored and the wait lets go of the
            // lock.
            offlineId_ = id;
            wake_.wait_for(hold, kOfflineWithin, [this] { return offlineDelivered_; });
        }
    }
    // Set only after the wait: the link's thread must keep running its loop to send the message
    // and receive the acknowledgement.
    stopping_ = true;
    hold.unlock();
    wake_.notify_all();
    mosquitto_disconnect(client_);
    thread_.join();
    connected_ = false;
}

void MqttLink::Problem(const std::string& words) {
    if (words != "connected")
        problem_ = words;
    if (!said_.insert(words).second)
        return;
    std::fprintf(stderr, "korrin-bridge: MQTT broker %s:%d: %s\n", settings_.host.c_str(), settings_.port,
                 words.c_str());
}

void MqttLink::Clash(const std::string& words) {
    if (words == clash_)
        return;
    clash_ = words;
    std::fprintf(stderr, "korrin-bridge: MQTT broker %s:%d: %s\n", settings_.host.c_str(), settings_.port,
                 words.c_str());
}

void MqttLink::OnConnect(mosquitto*, void* self, int code) {
    auto* link = static_cast<MqttLink*>(self);
    link->answered_ = true;
    link->upSinceLastTry_ = code == 0;
    asio::post(link->io_, [link, code] {
        if (code != 0) {
            link->Problem(std::string("refuses the connection: ") + mosquitto_connack_string(code));
            return;
        }
        link->connected_ = true;
        link->connectedAt_ = std::chrono::steady_clock::now();
        link->unacknowledged_ = 0;
        link->said_.clear();
        link->problem_.clear();
        link->Problem("connected");
        link->Publish(BridgeAvailabilityTopic(link->settings_), kOnline);
        link->events_.connected();
    });
}

void MqttLink::OnDisconnect(mosquitto*, void* self, int code) {
    auto* link = static_cast<MqttLink*>(self);
    asio::post(link->io_, [link, code] {
        if (link->connected_ && code != 0) {
            link->Problem("connection lost; connecting again");
            const bool soon = std::chrono::steady_clock::now() - link->connectedAt_ < kShortConnection;
            link->shortConnections_ = soon ? link->shortConnections_ + 1 : 0;
            if (link->shortConnections_ >= kShortConnectionsToClash)
                link->Clash("the connection is lost again and again right after connecting: another client connects "
                            "with client_id \"" + link->settings_.clientId +
                            "\", and the broker drops the older; give each bridge its own bridge_id and client_id");
        }
        link->connected_ = false;
    });
}

void MqttLink::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* link = static_cast<MqttLink*>(self);
    // The library frees the message once the callback returns, so the posted handler needs copies.
    // The payload has no closing zero and is taken by its length.
    std::string topic = message->topic;
    std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    const bool retained = message->retain;
    asio::post(link->io_, [link, topic, payload, retained] { link->events_.message(topic, payload, retained); });
}

void MqttLink::OnPublish(mosquitto*, void* self, int id) {
    auto* link = static_cast<MqttLink*>(self);
    --link->unacknowledged_;
    std::lock_guard<std::mutex> hold(link->lock_);
    if (id == link->offlineId_) {
        link->offlineDelivered_ = true;
        link->wake_.notify_all();
    }
}

int MqttLink::VerifyBroker(X509_STORE_CTX* chain, void* self) {
    // libmosquitto's own callback cannot be used with a context of ours: it
    // finds its client by an index it makes only with a context of its own,
    // and without it refuses every certificate. OpenSSL's checks of the
    // chain stand without it.
    X509_STORE_CTX_set_verify_cb(chain, [](int ok, X509_STORE_CTX*) { return ok; });
    if (X509_verify_cert(chain) != 1)
        return 0;
    auto* link = static_cast<MqttLink*>(self);
    const std::string mismatch = BrokerNameMismatch(X509_STORE_CTX_get0_cert(chain), link->settings_.host);
    if (mismatch.empty())
        return 1;
    X509_STORE_CTX_set_error(chain, X509_V_ERR_HOSTNAME_MISMATCH);
    asio::post(link->io_, [link, mismatch] { link->Problem(mismatch); });
    return 0;
}

void MqttLink::OnLog(mosquitto*, void* self, int level, const char* words) {
    if (level != MOSQ_LOG_ERR)
        return;
    auto* link = static_cast<MqttLink*>(self);
    std::string line = words;
    asio::post(link->io_, [link, line] { link->Problem(line); });
}
