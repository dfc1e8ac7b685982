// The exporter's HTTP side, over Boost.Beast: GET /probe, /metrics and /.
#pragma once

#include "exporter/probes.h"

// Serves every connection the listener takes until it is closed. At most
// mostClients connections are open at once; one more is closed at once, so
// that a flood of connections cannot take the descriptors the probes need.
asio::awaitable<void> ServeHttp(Exporter& exporter, asio::ip::tcp::acceptor& listener, int mostClients);
