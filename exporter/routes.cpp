// The exporter's pages: a probe's outcome as an HTTP status and body.
#include "exporter/routes.h"

#include "net/request_target.h"

namespace {

// The example probe names a unit the exporter may probe: the first host of
// the first network allowed, on its port.
std::string IndexPage(const AllowList& allowed) {
    std::string example = "/probe?target=";
    if (!allowed.empty()) {
        const asio::ip::network_v4& network = allowed.front().network;
        asio::ip::address_v4 host = network.prefix_length() >= 31 ? network.address() : *network.hosts().begin();
        example += host.to_string() + ":" + std::to_string(allowed.front().port.value_or(kDefaultUnitPort));
    } else {
        example += "ADDRESS:PORT";
    }
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>korrin-exporter</title></head>\n"
           "<body><h1>korrin-exporter</h1>\n<p><a href=\"" +
           example + "\">" + example + "</a>: the state of one unit</p>\n" +
           "<p><a href=\"/metrics\">/metrics</a>: the exporter's own metrics</p>\n</body></html>\n";
}

// A target that is no unit's or not one to probe is the client's fault
// (400, 403); a unit that refused the connection or cannot be reached is
// unavailable (503), one that let the time pass a gateway time-out (504),
// one whose reply failed the checks a bad gateway (502).
unsigned StatusOf(ProbeFailure reason) {
    switch (reason) {
    case ProbeFailure::BadTarget: return 400;
    case ProbeFailure::Forbidden: return 403;
    case ProbeFailure::Unreachable: return 503;
    case ProbeFailure::TimedOut: return 504;
    case ProbeFailure::BadReply:
    case ProbeFailure::Count: break;
    }
    return 502;
}

// A failed probe's body is its words in one line.
HttpReply ReplyTo(const ProbeOutcome& outcome) {
    if (const auto* failed = std::get_if<ProbeFailed>(&outcome))
        return PlainReply(StatusOf(failed->reason), failed->words);
    const auto& reading = std::get<ProbeReading>(outcome);
    return {200, kExpositionType, UnitExposition(reading.unit, reading.seconds), {}};
}

} // namespace

asio::awaitable<std::optional<HttpReply>> Route(Exporter& exporter, const HttpRequest& request, LeaveWatch& watch) {
    std::string why;
    std::optional<RequestTarget> target =
        ParseRequestTarget(std::string_view(request.target().data(), request.target().size()), why);
    if (!target)
        co_return PlainReply(400, why);
    if (target->path == "/probe") {
        auto timeout = request.find("X-Prometheus-Scrape-Timeout-Seconds");
        std::string_view scrapeTimeout;
        if (timeout != request.end())
            scrapeTimeout = std::string_view(timeout->value().data(), timeout->value().size());
        std::optional<ProbeOutcome> outcome = co_await Probe(exporter, *target, scrapeTimeout, watch);
        if (!outcome)
            co_return std::nullopt;
        co_return ReplyTo(*outcome);
    }
    if (!target->queryFault.empty())
        co_return PlainReply(400, target->queryFault);
    if (target->path == "/")
        co_return HttpReply{200, "text/html; charset=utf-8", IndexPage(exporter.options.allowed), {}};
    if (target->path == "/metrics")
        co_return HttpReply{200, kExpositionType, ExporterExposition(exporter.counters, exporter.http.counters), {}};
    co_return PlainReply(404, target->path + ": no such page; see /");
}
