#include "exporter/probes.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace {

// Prometheus is answered within its own time-out, which it tells in a
// header; half a second is left for the answer to travel.
constexpr double kAnswerTravelSeconds = 0.5;
constexpr double kShortestProbeSeconds = 0.1;

std::chrono::duration<double> TimeLimit(const ExporterOptions& options, std::string_view scrapeTimeout) {
    double limit = options.timeout;
    double scrape = 0;
    auto [end, failed] = std::from_chars(scrapeTimeout.data(), scrapeTimeout.data() + scrapeTimeout.size(), scrape);
    if (!scrapeTimeout.empty() && failed == std::errc() && end == scrapeTimeout.data() + scrapeTimeout.size() &&
        scrape > 0)
        limit = std::min(limit, std::max(scrape - kAnswerTravelSeconds, kShortestProbeSeconds));
    return std::chrono::duration<double>(limit);
}

ProbeOutcome Failed(ProbeFailure reason, const std::string& words) { return ProbeFailed{reason, words}; }

// A reply that failed the checks may be another service's bytes: an SSH
// greeting, an error page. Whoever reads the probe's words (a Prometheus
// target page, say) is not to be shown them, so they go to the log alone.
// The client writes them before the first colon of its words and the
// reason the checks give after it, so the reason is kept.
ProbeOutcome Failed(const UnitAddress& unit, const UnitFailure& failure) {
    switch (failure.kind) {
    case UnitFailure::Connection: return Failed(ProbeFailure::Unreachable, failure.what());
    case UnitFailure::TimedOut: return Failed(ProbeFailure::TimedOut, failure.what());
    case UnitFailure::Reply: break;
    }
    std::fprintf(stderr, "korrin-exporter: %s\n", failure.what());
    std::size_t colon = failure.words.find(": ");
    std::string reason = colon == std::string::npos ? std::string() : ": " + failure.words.substr(colon + 2);
    return Failed(ProbeFailure::BadReply,
                  unit.Text() + ": a reply failed the checks" + reason + " (the exporter's log has its bytes)");
}

// The one conversation with the unit; its outcome goes to every probe that
// waited for it as well.
asio::awaitable<ProbeOutcome> Converse(Exporter& exporter, const UnitAddress& unit, Clock::time_point deadline) {
    auto conversation = std::make_shared<Conversation>();
    exporter.conversations[unit.Text()] = conversation;
    exporter.counters.inFlight = static_cast<int>(exporter.conversations.size());
    UnitClient client(exporter.io.get_executor(), unit);
    const auto start = Clock::now();
    ProbeOutcome outcome;
    try {
        UnitReading reading = co_await ReadUnit(client, deadline);
        std::chrono::duration<double> took = Clock::now() - start;
        outcome = ProbeReading{std::move(reading), took.count()};
    } catch (const UnitFailure& failure) {
        outcome = Failed(unit, failure);
    } catch (const UnknownModel& refusal) {
        outcome = Failed(ProbeFailure::BadReply, refusal.message);
    }
    exporter.counters.AddDuration(std::chrono::duration<double>(Clock::now() - start).count());
    conversation->outcome = outcome;
    exporter.conversations.erase(unit.Text());
    exporter.counters.inFlight = static_cast<int>(exporter.conversations.size());
    for (asio::steady_timer* waiting : conversation->waiting)
        waiting->cancel();
    co_return outcome;
}

// Waits for the outcome of the conversation under way, until this probe's own
// deadline at most.
asio::awaitable<std::optional<ProbeOutcome>> Await(Exporter& exporter, std::shared_ptr<Conversation> conversation,
                                             Clock::time_point deadline) {
    asio::steady_timer timer(exporter.io, deadline);
    conversation->waiting.push_back(&timer);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    std::erase(conversation->waiting, &timer);
    co_return conversation->outcome;
}

// Nothing is sent to a unit whose address is malformed or outside the
// allowed networks.
asio::awaitable<ProbeOutcome> Examine(Exporter& exporter, const RequestTarget& request, std::string_view scrapeTimeout) {
    if (!request.queryFault.empty())
        co_return Failed(ProbeFailure::BadTarget, request.queryFault);
    auto target = request.query.find("target");
    if (target == request.query.end())
        co_return Failed(ProbeFailure::BadTarget, "give the unit as ?target=ADDRESS[:PORT]");
    std::string why;
    std::optional<UnitAddress> unit = ParseUnitAddress(target->second, why);
    if (!unit)
        co_return Failed(ProbeFailure::BadTarget, why);
    if (!Allowed(exporter.options.allowed, asio::ip::make_address_v4(unit->address)))
        co_return Failed(ProbeFailure::Forbidden,
                         unit->Text() + ": not in the networks this exporter may probe (see --allow)");
    const Clock::time_point deadline =
        Clock::now() + std::chrono::round<Clock::duration>(TimeLimit(exporter.options, scrapeTimeout));
    auto under = exporter.conversations.find(unit->Text());
    if (under == exporter.conversations.end())
        co_return co_await Converse(exporter, *unit, deadline);
    std::optional<ProbeOutcome> shared = co_await Await(exporter, under->second, deadline);
    if (!shared)
        co_return Failed(ProbeFailure::TimedOut,
                         unit->Text() + ": no answer within the time-out from the probe of this unit under way");
    co_return *shared;
}

} // namespace

asio::awaitable<ProbeOutcome> Probe(Exporter& exporter, const RequestTarget& request, std::string_view scrapeTimeout) {
    ++exporter.counters.probes;
    ProbeOutcome outcome = co_await Examine(exporter, request, scrapeTimeout);
    if (const auto* failed = std::get_if<ProbeFailed>(&outcome))
        ++exporter.counters.failures[static_cast<std::size_t>(failed->reason)];
    co_return outcome;
}
