// One simulated unit on its listening socket: every connection it accepts,
// served as the unit would.
#pragma once

// Boost 1.74's coroutine headers use std::exchange without including it.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

class SimulatedUnit;

// Accepts connections until the listener is closed, each served on its own
// by the same unit. trace prints every byte.
boost::asio::awaitable<void> AcceptConnections(boost::asio::ip::tcp::acceptor& listener, SimulatedUnit& unit,
                                               bool trace);
