// The listening sockets of the simulated units, one a unit, on consecutive
// ports of one address.
#pragma once

#include "net/asio.h"

#include <string>
#include <vector>

// Listeners on ports port ... port + count - 1 of address; with port 0, on
// count consecutive ports the simulator finds free. Empty when that cannot
// be done, with problem saying why.
std::vector<boost::asio::ip::tcp::acceptor> OpenListeners(boost::asio::io_context& context,
                                                          const boost::asio::ip::address_v4& address,
                                                          unsigned port, unsigned count, std::string& problem);
