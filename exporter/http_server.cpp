#include "exporter/http_server.h"

#include "exporter/request_target.h"
#include "net/accepting.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// Requests are a line and a few headers; GET and HEAD carry no body.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 1024;
// A client that has not sent a whole request by then, or does not take
// its answer, is closed: a slow or half-open client holds nothing for long.
// Prometheus keeps its connection between scrapes and opens another when
// this one has been closed.
constexpr auto kRequestWithin = std::chrono::seconds(30);
constexpr auto kAnswerWithin = std::chrono::seconds(10);

// The example probe names a unit the exporter may probe: the first host of
// the first network allowed.
std::string IndexPage(const Networks& allowed) {
    std::string example = "/probe?target=";
    if (!allowed.empty()) {
        const asio::ip::network_v4& network = allowed.front();
        asio::ip::address_v4 host = network.prefix_length() >= 31 ? network.address() : *network.hosts().begin();
        example += host.to_string() + ":" + std::to_string(kDefaultUnitPort);
    } else {
        example += "ADDRESS:PORT";
    }
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>korrin-exporter</title></head>\n"
           "<body><h1>korrin-exporter</h1>\n<p><a href=\"" +
           example + "\">" + example + "</a>: the state of one unit</p>\n" +
           "<p><a href=\"/metrics\">/metrics</a>: the exporter's own metrics</p>\n</body></html>\n";
}

using Response = http::response<http::string_body>;

HttpReply Plain(unsigned status, const std::string& line) { return {status, "text/plain; charset=utf-8", line + "\n"}; }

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
        return Plain(StatusOf(failed->reason), failed->words);
    const auto& reading = std::get<ProbeReading>(outcome);
    return {200, kExpositionType, UnitExposition(reading.unit, reading.seconds)};
}

} // namespace

void LimitRequest(HttpRequestParser& parser) {
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
}

asio::awaitable<std::optional<HttpReply>> Route(Exporter& exporter, const HttpRequest& request, ProbeWait& wait) {
    if (request.method() != http::verb::get && request.method() != http::verb::head)
        co_return Plain(405, "only GET and HEAD are answered");
    std::string why;
    std::optional<RequestTarget> target =
        ParseRequestTarget(std::string_view(request.target().data(), request.target().size()), why);
    if (!target)
        co_return Plain(400, why);
    if (target->path == "/probe") {
        auto timeout = request.find("X-Prometheus-Scrape-Timeout-Seconds");
        std::string_view scrapeTimeout;
        if (timeout != request.end())
            scrapeTimeout = std::string_view(timeout->value().data(), timeout->value().size());
        std::optional<ProbeOutcome> outcome = co_await Probe(exporter, *target, scrapeTimeout, wait);
        if (!outcome)
            co_return std::nullopt;
        co_return ReplyTo(*outcome);
    }
    if (!target->queryFault.empty())
        co_return Plain(400, target->queryFault);
    if (target->path == "/")
        co_return HttpReply{200, "text/html; charset=utf-8", IndexPage(exporter.options.allowed)};
    if (target->path == "/metrics")
        co_return HttpReply{200, kExpositionType, ExporterExposition(exporter.counters)};
    co_return Plain(404, target->path + ": no such page; see /");
}

namespace {

Response ResponseTo(const HttpReply& reply, bool head, bool keepAlive) {
    Response response(static_cast<http::status>(reply.status), 11);
    response.set(http::field::server, "korrin-exporter");
    response.set(http::field::content_type, reply.contentType);
    if (reply.status == 405)
        response.set(http::field::allow, "GET, HEAD");
    response.keep_alive(keepAlive);
    response.body() = reply.body;
    response.prepare_payload();
    if (head)
        response.body().clear(); // the length stays that of the GET
    return response;
}

// A client that closes its connection while its request is under way has
// left: its probe is given up at once, so that a slow unit does not keep
// the connection, and its place among the clients, for nobody. Bytes it
// sends meanwhile (its next request) are only peeked at, and left for the
// next read.
struct Leaving {
    ProbeWait wait;
    char peeked = 0;
};

std::shared_ptr<Leaving> WatchForLeaving(tcp::socket& socket) {
    auto leaving = std::make_shared<Leaving>();
    socket.async_receive(asio::buffer(&leaving->peeked, 1), tcp::socket::message_peek,
                         [leaving](const boost::system::error_code& error, std::size_t) {
                             if (error && error != asio::error::operation_aborted)
                                 leaving->wait.Abandon();
                         });
    return leaving;
}

// What a request that could not be read is answered with, if anything: a
// client that closed, went quiet or broke gets nothing.
std::optional<unsigned> StatusOfUnreadable(const boost::system::error_code& error) {
    if (error == http::error::header_limit)
        return 431;
    if (error == http::error::body_limit)
        return 413;
    if (error.category() == http::make_error_code(http::error::bad_method).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message)
        return 400;
    return std::nullopt;
}

asio::awaitable<void> Serve(Exporter& exporter, tcp::socket socket) {
    ++exporter.counters.clients;
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    boost::system::error_code error;
    for (;;) {
        HttpRequestParser parser;
        LimitRequest(parser);
        stream.expires_after(kRequestWithin);
        auto waiting = exporter.waitingForRequest.insert(exporter.waitingForRequest.end(), &stream.socket());
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
        exporter.waitingForRequest.erase(waiting);
        Response response;
        if (error) {
            std::optional<unsigned> status = StatusOfUnreadable(error);
            if (!status)
                break;
            response = ResponseTo(Plain(*status, "the request cannot be read: " + error.message()), false, false);
        } else {
            const HttpRequest& request = parser.get();
            std::shared_ptr<Leaving> leaving = WatchForLeaving(stream.socket());
            std::optional<HttpReply> reply = co_await Route(exporter, request, leaving->wait);
            boost::system::error_code ignored;
            stream.socket().cancel(ignored); // the watch
            if (!reply)
                break;
            response = ResponseTo(*reply, request.method() == http::verb::head, request.keep_alive());
        }
        stream.expires_after(kAnswerWithin);
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
        if (error || !response.keep_alive())
            break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, error);
    --exporter.counters.clients;
}

// Closes the connection that has waited longest for a request; its read
// fails at once, and its session ends and leaves the list. False when every
// open connection has a request under way.
bool MakeRoom(Exporter& exporter) {
    for (tcp::socket* waiting : exporter.waitingForRequest)
        if (waiting->is_open()) {
            boost::system::error_code ignored;
            waiting->close(ignored);
            ++exporter.counters.closedForRoom;
            return true;
        }
    return false;
}

} // namespace

asio::awaitable<void> ServeHttp(Exporter& exporter, tcp::acceptor& listener, int mostClients) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        tcp::socket client(executor);
        tcp::endpoint peer;
        if (!co_await AcceptNext(listener, client, peer, "korrin-exporter"))
            co_return;
        if (exporter.counters.clients >= mostClients && !MakeRoom(exporter)) {
            ++exporter.counters.refusedClients;
            continue; // the socket closes as it goes
        }
        asio::co_spawn(executor, Serve(exporter, std::move(client)), asio::detached);
    }
}
