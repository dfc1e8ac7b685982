// One simulated unit on its listening socket: every connection it accepts,
// served as the unit would.
#pragma once

#include "net/asio.h"
#include "simulator/simulated_unit.h"

#include <list>

// A unit and the connections open to it, which the control interface may
// close.
struct ServedUnit {
    explicit ServedUnit(const UnitOptions& options) : unit(options) {}
    SimulatedUnit unit;
    std::list<asio::ip::tcp::socket*> connections;
};

// Closes every connection open to the unit; each one's session then ends as
// if its client had gone.
void DropConnections(ServedUnit& served);

// Accepts connections until the listener is closed, each served on its own
// by the same unit. trace prints every byte.
asio::awaitable<void> AcceptConnections(asio::ip::tcp::acceptor& listener, ServedUnit& served, bool trace);
