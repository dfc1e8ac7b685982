// The exporter's state, and the probe of one unit: what came of it, told in
// terms of the unit and never of HTTP.
#pragma once

#include "exporter/exposition.h"
#include "exporter/options.h"
#include "exporter/request_target.h"

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The unit's state, and how long the conversation that read it took.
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

// A conversation with one unit under way; probes of the same unit that come
// meanwhile wait for its outcome instead of opening a connection of their own.
struct Conversation {
    std::optional<ProbeOutcome> outcome;
    std::vector<asio::steady_timer*> waiting; // cancelled when the outcome is in
};

struct Exporter {
    Exporter(asio::io_context& io, ExporterOptions options) : io(io), options(std::move(options)) {}
    asio::io_context& io;
    const ExporterOptions options;
    ExporterCounters counters;
    std::map<std::string, std::shared_ptr<Conversation>> conversations; // by unit address
    // Connections waiting for a request, the longest waiting first: when as
    // many connections are open as the exporter takes, the first of them
    // makes room for a new one.
    std::list<asio::ip::tcp::socket*> waitingForRequest;
};

// The probe of GET /probe?target=...; scrapeTimeout is the value of
// Prometheus's X-Prometheus-Scrape-Timeout-Seconds header, empty without it.
asio::awaitable<ProbeOutcome> Probe(Exporter& exporter, const RequestTarget& request, std::string_view scrapeTimeout);
