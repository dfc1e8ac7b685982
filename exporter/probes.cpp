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

// "no reply to request 55 55", "no reply to requests E0 00, E4, E5, F5 04":
// the replies of one round trip come together, so all of them are named.
std::string Unanswered(const std::vector<Bytes>& asking) {
    if (asking.empty())
        return "no answer to the connection";
    std::string requests;
    for (const Bytes& request : asking)
        requests += (requests.empty() ? "" : ", ") + HexBytes(request);
    return (asking.size() == 1 ? "no reply to request " : "no reply to requests ") + requests;
}

// A reply that failed the checks may be another service's bytes: an SSH
// greeting, an error page. Whoever reads the probe's words (a Prometheus
// target page, say) is not to be shown them, so they go to the log alone.
ProbeOutcome Failed(const UnitAddress& unit, const UnitFailure& failure) {
    switch (failure.kind) {
    case UnitFailure::Connection: return Failed(ProbeFailure::Unreachable, failure.what());
    case UnitFailure::TimedOut: return Failed(ProbeFailure::TimedOut, failure.what());
    case UnitFailure::Reply: break;
    }
    std::fprintf(stderr, "korrin-exporter: %s\n", failure.what());
    std::string check = failure.check.empty() ? std::string() : ": " + failure.check;
    return Failed(ProbeFailure::BadReply,
                  unit.Text() + ": a reply failed the checks" + check + " (the exporter's log has its bytes)");
}

} // namespace

// Probes of the same unit that come while one talks to it wait for its
// outcome instead of opening a connection of their own. Each of them answers
// by its own deadline, and the conversation goes on as long as one of them
// waits: to the latest of their deadlines, or less when its waiters leave.
struct Conversation {
    Conversation(asio::io_context& io, const UnitAddress& unit) : unit(unit), client(io.get_executor(), unit) {}
    const UnitAddress unit;
    UnitClient client;
    std::vector<Bytes> asking; // the requests of the round trip under way; none while connecting
    std::optional<ProbeOutcome> outcome; // a reading's seconds are each waiter's own
    std::vector<asio::steady_timer*> waiting; // cancelled when the outcome is in
};

namespace {

void Forget(Exporter& exporter, const std::shared_ptr<Conversation>& conversation) {
    auto under = exporter.conversations.find(conversation->unit.Text());
    if (under != exporter.conversations.end() && under->second == conversation)
        exporter.conversations.erase(under);
    exporter.counters.inFlight = static_cast<int>(exporter.conversations.size());
}

// The waiters' deadlines bound the conversation, not the client's: the
// client cannot move a deadline once an exchange is under way, and a waiter
// with a later one may join meanwhile.
asio::awaitable<void> Converse(Exporter& exporter, std::shared_ptr<Conversation> conversation) {
    const auto start = Clock::now();
    ProbeOutcome outcome;
    try {
        UnitReading reading = co_await ReadUnit(conversation->client, Clock::time_point::max(), conversation->asking);
        outcome = ProbeReading{std::move(reading), 0};
    } catch (const UnitFailure& failure) {
        outcome = Failed(conversation->unit, failure);
    } catch (const UnknownModel& refusal) {
        outcome = Failed(ProbeFailure::BadReply, refusal.message);
    }
    exporter.counters.AddDuration(std::chrono::duration<double>(Clock::now() - start).count());
    conversation->outcome = outcome;
    Forget(exporter, conversation);
    for (asio::steady_timer* waiting : conversation->waiting)
        waiting->cancel();
}

// The conversation's outcome, once it is in by this probe's own deadline,
// with this probe's own duration; a time-out that says what the unit had not
// answered, otherwise. The last to stop waiting ends a conversation that has
// no outcome yet: nobody is left to hear it.
asio::awaitable<std::optional<ProbeOutcome>> Await(Exporter& exporter, std::shared_ptr<Conversation> conversation,
                                                   Clock::time_point start, Clock::time_point deadline,
                                                   LeaveWatch& watch) {
    asio::steady_timer timer(exporter.io, deadline);
    conversation->waiting.push_back(&timer);
    watch.WaitOn(&timer);
    boost::system::error_code ignored;
    if (!watch.Left() && !conversation->outcome)
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    watch.WaitOn(nullptr);
    std::erase(conversation->waiting, &timer);
    if (!conversation->outcome && conversation->waiting.empty()) {
        Forget(exporter, conversation);
        conversation->client.Close();
    }
    if (watch.Left())
        co_return std::nullopt;
    if (!conversation->outcome) {
        co_return Failed(ProbeFailure::TimedOut,
                         conversation->unit.Text() + ": " + Unanswered(conversation->asking) + " within the time-out");
    }
    ProbeOutcome outcome = *conversation->outcome;
    if (auto* reading = std::get_if<ProbeReading>(&outcome))
        reading->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    co_return outcome;
}

// Nothing is sent to a unit whose address is malformed, or whose address
// and port no --allow names.
asio::awaitable<std::optional<ProbeOutcome>> Examine(Exporter& exporter, const RequestTarget& request,
                                                     std::string_view scrapeTimeout, LeaveWatch& watch) {
    const Clock::time_point start = Clock::now();
    if (!request.queryFault.empty())
        co_return Failed(ProbeFailure::BadTarget, request.queryFault);
    auto target = request.query.find("target");
    if (target == request.query.end())
        co_return Failed(ProbeFailure::BadTarget, "give the unit as ?target=ADDRESS[:PORT]");
    std::string why;
    std::optional<UnitAddress> unit = ParseUnitAddress(target->second, why);
    if (!unit)
        co_return Failed(ProbeFailure::BadTarget, why);
    if (!Allowed(exporter.options.allowed, *unit))
        co_return Failed(ProbeFailure::Forbidden,
                         unit->Text() + ": not an address and port this exporter may probe (see --allow)");
    const Clock::time_point deadline =
        start + std::chrono::round<Clock::duration>(TimeLimit(exporter.options, scrapeTimeout));
    std::shared_ptr<Conversation> conversation = exporter.conversations[unit->Text()];
    if (!conversation) {
        conversation = std::make_shared<Conversation>(exporter.io, *unit);
        exporter.conversations[unit->Text()] = conversation;
        exporter.counters.inFlight = static_cast<int>(exporter.conversations.size());
        asio::co_spawn(exporter.io, Converse(exporter, conversation), asio::detached);
    }
    co_return co_await Await(exporter, conversation, start, deadline, watch);
}

} // namespace

asio::awaitable<std::optional<ProbeOutcome>> Probe(Exporter& exporter, const RequestTarget& request,
                                                   std::string_view scrapeTimeout, LeaveWatch& watch) {
    ++exporter.counters.probes;
    std::optional<ProbeOutcome> outcome = co_await Examine(exporter, request, scrapeTimeout, watch);
    if (const auto* failed = outcome ? std::get_if<ProbeFailed>(&*outcome) : nullptr)
        ++exporter.counters.failures[static_cast<std::size_t>(failed->reason)];
    co_return outcome;
}
