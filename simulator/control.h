// korrin-sim's control interface over HTTP: the truth about each unit, and
// the changes a test makes to a unit's pulses and behaviour.
#pragma once

#include "net/http_server.h"
#include "simulator/unit_server.h"

#include <cstdint>
#include <vector>

// The units, on consecutive ports from firstPort.
struct Plant {
    std::vector<ServedUnit>& units;
    std::uint16_t firstPort = 0;
};

// GET /units, and POST /units/PORT/{rate,restart,overflow,pause,drop,identity,half_count}.
asio::awaitable<std::optional<HttpReply>> ControlRoute(Plant& plant, const HttpRequest& request);

// The control interface's server, answering GET and POST.
HttpServer ControlServer(Plant& plant);
