// One simulated unit on its listening socket: every connection it accepts,
// served as the unit would.
#pragma once

#include "net/asio.h"

class SimulatedUnit;

// Accepts connections until the listener is closed, each served on its own
// by the same unit. trace prints every byte.
boost::asio::awaitable<void> AcceptConnections(boost::asio::ip::tcp::acceptor& listener, SimulatedUnit& unit,
                                               bool trace);
