// Every unit's discovery and state published anew, a few units at a time and
// no faster than the broker acknowledges them.
#include "bridge/bridge.h"

#include <algorithm>

namespace {

// Each unit is some thirty messages: a turn of the io_context takes no
// longer than the readings can wait.
constexpr std::size_t kUnitsPerTurn = 10;
// libmosquitto holds every message the broker has not acknowledged: beyond
// this many the pass waits for the broker, and its memory stays a few MB.
constexpr int kMostUnacknowledged = 2000;
constexpr auto kBrokerWait = std::chrono::milliseconds(20);

asio::awaitable<void> Republish(Bridge& bridge) {
    Bridge::Republication& pass = bridge.republication;
    asio::steady_timer wait(bridge.io);
    // A connection lost ends it: the next connection starts one anew.
    while (pass.next < bridge.units.size() && !bridge.stopping && bridge.mqtt->Connected()) {
        if (bridge.mqtt->Unacknowledged() > kMostUnacknowledged) {
            wait.expires_after(kBrokerWait);
            co_await wait.async_wait(asio::use_awaitable);
            continue;
        }
        const std::size_t end = std::min(pass.next + kUnitsPerTurn, bridge.units.size());
        for (; pass.next < end; ++pass.next)
            PublishAnew(bridge, *bridge.units[pass.next]);
        if (pass.next == bridge.units.size() && pass.again)
            pass = {true, 0, false};
        co_await asio::post(bridge.io, asio::use_awaitable);
    }
    pass.underWay = false;
}

} // namespace

void RepublishAll(Bridge& bridge) {
    if (bridge.republication.underWay) {
        bridge.republication.again = true;
        return;
    }
    bridge.republication = {true, 0, false};
    asio::co_spawn(bridge.io, Republish(bridge), asio::detached);
}
