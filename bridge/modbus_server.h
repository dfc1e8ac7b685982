// korrin-bridge's Modbus TCP server: every unit's committed figures in its
// block of the map, read by PLCs, HMIs and SCADA systems, and the outputs of
// units that allow it switched.
#pragma once

#include "bridge/bridge.h"
#include "bridge/modbus_frames.h"
#include "bridge/modbus_map.h"

namespace modbus {

// PLCs keep their connection and poll it; a few of them, HMIs and a SCADA
// system fit within this many.
inline constexpr int kMostClients = 32;

// The answer to one framed request, built from the bridge's state as it is
// on the io_context thread; a write of coils waits until the unit's reading
// has switched and checked them.
asio::awaitable<std::vector<std::uint8_t>> Answer(Bridge& bridge, const Map& map, Header header,
                                                 std::vector<std::uint8_t> pdu);

// Whether a write of coils was carried out: the unit's outputs, as its
// reading switched and checked them, are as the write asked (output →
// on). A later write of the same output may have been carried out in its
// place; nothing at all if the switch failed.
bool SwitchedAsAsked(const std::map<int, bool>& asked, std::optional<std::uint8_t> outputs);

struct Server {
    explicit Server(Bridge& bridge) : bridge(bridge), map(bridge) {}
    Bridge& bridge;
    const Map map;
    int clients = 0; // open connections
    // The connections waiting for their next request, and since when: a
    // new client takes the place of the one that has waited longest.
    std::map<asio::ip::tcp::socket*, Clock::time_point> waiting;
};

// Serves every connection the listener takes from an allowed client until
// it is closed: one coroutine each, within a limit of connections and an
// idle time. The server outlives them all.
asio::awaitable<void> Serve(Server& server, asio::ip::tcp::acceptor& listener);

} // namespace modbus
