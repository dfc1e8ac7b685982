// The bridge's way to the fleet's database. libpq runs on a thread of its own
// that only hands results back to the io_context, as MqttLink does with
// libmosquitto: a blocking client is the simplest that fails over between
// hosts (target_session_attrs) and lets no slow statement hold a reading.
#pragma once

#include "bridge/fleet_database.h"
#include "net/asio.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class FleetLink {
public:
    FleetLink(asio::io_context& io, const FleetSettings& settings);
    ~FleetLink();
    FleetLink(const FleetLink&) = delete;
    FleetLink& operator=(const FleetLink&) = delete;

    using Done = std::function<void(const FleetBatch&, const FleetOutcome&)>;
    // Stores the batch on the link's thread; done is then called on the
    // io_context's, with the batch. One batch at a time.
    void Ship(FleetBatch batch, Done done);
    // Cancels a statement under way and ends the thread; a batch under way
    // is never marked shipped, and is sent again by the next start.
    void Stop();

private:
    void Keep();

    asio::io_context& io_;
    FleetDatabase database_;
    std::mutex lock_; // guards what follows, shared with the link's thread
    std::condition_variable wake_;
    bool stopping_ = false;
    std::optional<std::pair<FleetBatch, Done>> next_;
    std::thread thread_;
};
