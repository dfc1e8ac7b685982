// The exporter's state, and the probe of one unit: what came of it, told in
// terms of the unit and never of HTTP.
#pragma once

#include "exporter/exposition.h"
#include "exporter/options.h"
#include "net/http_server.h"
#include "net/request_target.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// The unit's state, and how long this probe waited for it.
struct ProbeReading {
    UnitReading unit;
    double seconds = 0;
};

// Why a probe gave no reading, in one line of words that name the unit and
// carry no byte the unit sent: they may be shown anywhere.
struct ProbeFailed {
    ProbeFailure reason;
    std::string words;
};

using ProbeOutcome = std::variant<ProbeReading, ProbeFailed>;

// A conversation with one unit under way, shared by the probes of that unit.
struct Conversation;

struct Exporter {
    Exporter(asio::io_context& io, ExporterOptions options) : io(io), options(std::move(options)) {}
    asio::io_context& io;
    const ExporterOptions options;
    ExporterCounters counters;
    std::map<std::string, std::shared_ptr<Conversation>> conversations; // by unit address
    // Its pages are routed by main, which knows them (exporter/routes.h).
    HttpServer http{"korrin-exporter", {boost::beast::http::verb::get, boost::beast::http::verb::head}, {}, {}, {}};
};

// The probe of GET /probe?target=...; scrapeTimeout is the value of
// Prometheus's X-Prometheus-Scrape-Timeout-Seconds header, empty without it.
// Nothing once the client has left: the probe is given up at once, so that
// a slow unit does not keep the connection, and its place among the
// clients, for nobody. A conversation with the unit that other probes wait
// for goes on for them.
asio::awaitable<std::optional<ProbeOutcome>> Probe(Exporter& exporter, const RequestTarget& request,
                                                   std::string_view scrapeTimeout, LeaveWatch& watch);
