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

// Lets whoever asked for a probe give it up, as an HTTP client does by
// closing its connection: Abandon() ends the probe's wait at once, and the
// probe then has no outcome. A conversation with the unit that other probes
// wait for goes on for them.
class ProbeWait {
public:
    void Abandon() {
        abandoned_ = true;
        if (timer_ != nullptr)
            timer_->cancel();
    }
    bool Abandoned() const { return abandoned_; }
    // The probe's own: the timer it waits on, nullptr once it waits no more.
    void WaitOn(asio::steady_timer* timer) { timer_ = timer; }

private:
    asio::steady_timer* timer_ = nullptr;
    bool abandoned_ = false;
};

// A conversation with one unit under way, shared by the probes of that unit.
struct Conversation;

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
// Nothing once it has been abandoned.
asio::awaitable<std::optional<ProbeOutcome>> Probe(Exporter& exporter, const RequestTarget& request,
                                                   std::string_view scrapeTimeout, ProbeWait& wait);
