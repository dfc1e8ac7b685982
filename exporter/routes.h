// The exporter's pages, served over net/'s HTTP server: GET /probe, /metrics
// and /.
#pragma once

#include "exporter/probes.h"
#include "net/http_server.h"

// The reply to a request that has been read whole. A client that leaves
// while its probe waits gives the probe up through watch: nothing then.
asio::awaitable<std::optional<HttpReply>> Route(Exporter& exporter, const HttpRequest& request, LeaveWatch& watch);
