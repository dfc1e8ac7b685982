// The exporter's state, and the probe of one unit as /probe answers it.
#pragma once

#include "exporter/exposition.h"
#include "exporter/options.h"
#include "exporter/request_target.h"

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct Answer {
    unsigned status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::optional<ProbeFailure> failure; // why there is no reading
};

// A conversation with one unit under way; probes of the same unit that come
// meanwhile wait for its answer instead of opening a connection of their own.
struct Conversation {
    std::optional<Answer> answer;
    std::vector<asio::steady_timer*> waiting; // cancelled when the answer is in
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

// The answer to GET /probe?target=...; scrapeTimeout is the value of
// Prometheus's X-Prometheus-Scrape-Timeout-Seconds header, empty without it.
asio::awaitable<Answer> Probe(Exporter& exporter, const RequestTarget& request, std::string_view scrapeTimeout);
