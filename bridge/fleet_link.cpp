// The fleet link's thread: one batch after the other into the database.
#include "bridge/fleet_link.h"

FleetLink::FleetLink(asio::io_context& io, const FleetSettings& settings) : io_(io), database_(settings) {
    // A thread, not PQconnectPoll on the io_context: libpq's blocking calls fail over, do TLS and wait on their own.
    thread_ = std::thread([this] { Keep(); });
}

FleetLink::~FleetLink() { Stop(); }

void FleetLink::Ship(FleetBatch batch, Done done) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        next_.emplace(std::move(batch), std::move(done));
    }
    wake_.notify_all();
}

void FleetLink::Keep() {
    for (;;) {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [this] { return stopping_ || next_; });
        if (stopping_)
            break;
        auto [batch, done] = std::move(*next_);
        next_.reset();
        hold.unlock();
        FleetOutcome outcome = database_.Ship(batch);
        asio::post(io_, [done = std::move(done), batch = std::move(batch), outcome = std::move(outcome)] {
            done(batch, outcome);
        });
    }
    database_.Close();
}

void FleetLink::Stop() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    database_.Cancel();
    thread_.join();
}
