// The HTTP server the tools share: one coroutine a connection, on the
// listener's executor.
#include "net/http_server.h"

#include "net/accepting.h"

#include <boost/beast/core.hpp>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// Requests are a line and a few headers, and a small body at most.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 1024;
// A client that has not sent a whole request by then, or does not take
// its answer, is closed: a slow or half-open client holds nothing for long.
// Prometheus keeps its connection between scrapes and opens another when
// this one has been closed.
constexpr auto kRequestWithin = std::chrono::seconds(30);
constexpr auto kAnswerWithin = std::chrono::seconds(10);
// A client there is no room for is answered 503 and told to come back in
// a second. That answer, and reading and dropping what the client still
// sends so that closing does not reset the connection before the answer is
// read, have a short deadline of their own. A few are turned away at a
// time, out of the descriptors a server keeps for itself; any more are
// closed plainly.
constexpr auto kRetryAfter = std::chrono::seconds(1);
constexpr auto kTurnAwayWithin = std::chrono::seconds(2);
constexpr int kMostTurningAway = 8;

using Response = http::response<http::string_body>;

std::string MethodName(http::verb method) {
    beast::string_view name = http::to_string(method);
    return std::string(name.data(), name.size());
}

// "GET, HEAD", as the Allow header lists them.
std::string AllowList(const std::vector<http::verb>& methods) {
    std::string list;
    for (http::verb method : methods)
        list += (list.empty() ? "" : ", ") + MethodName(method);
    return list;
}

// "only GET and HEAD are answered"
std::string OnlyThese(const std::vector<http::verb>& methods) {
    std::string words = "only";
    for (std::size_t i = 0; i < methods.size(); ++i)
        words += (i == 0 ? " " : i + 1 == methods.size() ? " and " : ", ") + MethodName(methods[i]);
    return words + " are answered";
}

// Answers are HTTP/1.1 whatever the client's version; an HTTP/1.0 client
// takes its connection to be closed after the answer unless told otherwise,
// so it is told when the connection stays.
Response ResponseTo(const HttpServer& server, HttpReply reply, bool head, bool keepAlive,
                    unsigned clientVersion = 11) {
    Response response(static_cast<http::status>(reply.status), 11);
    response.set(http::field::server, server.name);
    response.set(http::field::content_type, reply.contentType);
    if (reply.status == 405)
        response.set(http::field::allow, reply.allow.empty() ? AllowList(server.methods) : reply.allow);
    response.keep_alive(keepAlive);
    if (keepAlive && clientVersion < 11)
        response.set(http::field::connection, "keep-alive");
    response.body() = std::move(reply.body);
    response.prepare_payload();
    if (head)
        response.body().clear(); // the length stays that of the GET
    return response;
}

using Clock = asio::steady_timer::clock_type;

// A connection, shared with the handlers of its deadline and of its watch
// for a client that leaves, which may run after its session has ended.
struct Connection : std::enable_shared_from_this<Connection> {
    explicit Connection(tcp::socket client) : socket(std::move(client)), timer(socket.get_executor()) {}

    tcp::socket socket;
    // One timer keeps the connection's deadline. Most deadlines are moved
    // later (the next request's), which costs nothing: the timer, when it
    // fires, closes the connection if the deadline has passed and otherwise
    // waits on for it. Only a deadline earlier than the timer's re-arms it.
    asio::steady_timer timer;
    Clock::time_point deadline = Clock::time_point::max(); // none while an answer is prepared
    Clock::time_point armedFor = Clock::time_point::max(); // none armed
    bool ended = false;
    LeaveWatch watch;
    std::uint64_t requests = 0; // the watch's, so that a late handler leaves a later request alone
    bool watching = false;
    // Bytes the client sends while its request is under way (its next
    // request) are only peeked at, and left for the next read.
    char peeked = 0;
};

void Arm(const std::shared_ptr<Connection>& connection, Clock::time_point at) {
    connection->armedFor = at;
    connection->timer.expires_at(at);
    connection->timer.async_wait([connection](const boost::system::error_code& error) {
        if (error || connection->ended)
            return; // re-armed, or the session is over
        connection->armedFor = Clock::time_point::max();
        if (Clock::now() >= connection->deadline) {
            boost::system::error_code ignored;
            connection->socket.close(ignored); // what waits on it fails, and the session ends
        } else if (connection->deadline != Clock::time_point::max()) {
            Arm(connection, connection->deadline);
        }
    });
}

// The connection's next step must be done within this time; no deadline
// while an answer is prepared (its route bounds it).
void Within(const std::shared_ptr<Connection>& connection, std::optional<Clock::duration> time) {
    connection->deadline = time ? Clock::now() + *time : Clock::time_point::max();
    if (connection->deadline < connection->armedFor)
        Arm(connection, connection->deadline);
}

void WatchForLeaving(Connection& connection) {
    connection.watching = true;
    connection.socket.async_receive(
        asio::buffer(&connection.peeked, 1), tcp::socket::message_peek,
        [connection = connection.shared_from_this(), request = connection.requests](
            const boost::system::error_code& error, std::size_t) {
            if (error && error != asio::error::operation_aborted && request == connection->requests)
                connection->watch.Leave();
        });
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

// Answers 503 to a client there is no room for, and lets it go.
asio::awaitable<void> TurnAway(HttpServer& server, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    Response response = ResponseTo(
        server, PlainReply(503, "no room: as many connections are open as this server takes; try again shortly"),
        false, false);
    response.set(http::field::retry_after, std::to_string(kRetryAfter.count()));
    stream.expires_after(kTurnAwayWithin);
    boost::system::error_code error;
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
    if (!error)
        stream.socket().shutdown(tcp::socket::shutdown_send, error);
    char dropped[512];
    while (!error)
        co_await stream.async_read_some(asio::buffer(dropped), asio::redirect_error(asio::use_awaitable, error));
    --server.turningAway;
}

asio::awaitable<std::optional<HttpReply>> Answer(HttpServer& server, const HttpRequest& request, LeaveWatch& watch) {
    const std::vector<http::verb>& methods = server.methods;
    if (std::find(methods.begin(), methods.end(), request.method()) == methods.end())
        co_return PlainReply(405, OnlyThese(methods));
    co_return co_await server.route(request, watch);
}

// Writes the response at once as far as the socket takes it; only a rest
// that it does not take waits in the event loop, within the answer's
// deadline.
asio::awaitable<void> Send(const std::shared_ptr<Connection>& connection, Response& response,
                           boost::system::error_code& error) {
    http::response_serializer<http::string_body> serializer(response);
    http::write(connection->socket, serializer, error);
    if (error != asio::error::would_block)
        co_return;
    Within(connection, kAnswerWithin);
    co_await http::async_write(connection->socket, serializer, asio::redirect_error(asio::use_awaitable, error));
}

asio::awaitable<void> Serve(HttpServer& server, tcp::socket socket) {
    ++server.counters.clients;
    auto connection = std::make_shared<Connection>(std::move(socket));
    beast::flat_buffer buffer;
    boost::system::error_code error;
    connection->socket.non_blocking(true, error); // for the write at once
    bool turnedAway = false;
    while (!error) {
        HttpRequestParser parser;
        LimitRequest(parser);
        Within(connection, kRequestWithin);
        HttpWaiting waiting{connection->socket, buffer, parser};
        auto place = server.waitingForRequest.insert(server.waitingForRequest.end(), &waiting);
        co_await http::async_read(connection->socket, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
        server.waitingForRequest.erase(place);
        Within(connection, std::nullopt);
        turnedAway = waiting.turnedAway;
        if (turnedAway)
            break;
        Response response;
        if (error) {
            std::optional<unsigned> status = StatusOfUnreadable(error);
            if (!status)
                break;
            response = ResponseTo(server, PlainReply(*status, "the request cannot be read: " + error.message()),
                                  false, false);
        } else if (!FramedSoundly(parser.get())) {
            response = ResponseTo(server,
                                  PlainReply(400, "the request cannot be read: its body is framed by a "
                                                  "Transfer-Encoding other than chunked alone"),
                                  false, false);
        } else {
            const HttpRequest& request = parser.get();
            ++connection->requests;
            connection->watching = false;
            Connection* watched = connection.get();
            connection->watch = LeaveWatch([watched] { WatchForLeaving(*watched); });
            std::optional<HttpReply> reply = co_await Answer(server, request, connection->watch);
            if (connection->watching) {
                boost::system::error_code ignored;
                connection->socket.cancel(ignored); // the watch
            }
            if (!reply)
                break;
            response = ResponseTo(server, std::move(*reply), request.method() == http::verb::head,
                                  request.keep_alive(), request.version());
        }
        co_await Send(connection, response, error);
        if (!response.keep_alive())
            break;
    }
    --server.counters.clients;
    connection->ended = true;
    connection->timer.cancel();
    if (turnedAway)
        co_await TurnAway(server, std::move(connection->socket));
    else
        connection->socket.shutdown(tcp::socket::shutdown_send, error);
}

// Whether the client has sent anything towards its next request.
bool SentSome(const HttpWaiting& waiting) {
    boost::system::error_code ignored;
    return waiting.received.size() > 0 || waiting.parser.got_some() || waiting.socket.available(ignored) > 0;
}

// Makes room with the connection that has waited longest for a request:
// closed at once when idle, its read failing and its session ending; told
// why with a 503 when it has sent part of a request, its read cancelled and
// its session answering. False when every open connection has a request
// under way.
bool MakeRoom(HttpServer& server) {
    for (HttpWaiting* waiting : server.waitingForRequest)
        if (waiting->socket.is_open() && !waiting->turnedAway) {
            boost::system::error_code ignored;
            if (SentSome(*waiting) && server.turningAway < kMostTurningAway) {
                ++server.turningAway;
                waiting->turnedAway = true;
                waiting->socket.cancel(ignored);
            } else {
                waiting->socket.close(ignored);
            }
            ++server.counters.closedForRoom;
            return true;
        }
    return false;
}

} // namespace

void LimitRequest(HttpRequestParser& parser) {
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
}

bool FramedSoundly(const HttpRequest& request) {
    auto [first, last] = request.equal_range(http::field::transfer_encoding);
    if (first == last)
        return true;
    int codings = 0;
    bool chunked = false;
    for (auto field = first; field != last; ++field)
        for (beast::string_view coding : http::token_list(field->value())) {
            ++codings;
            chunked = beast::iequals(coding, "chunked");
        }
    return request.version() >= 11 && codings == 1 && chunked;
}

HttpReply PlainReply(unsigned status, const std::string& line) {
    return {status, "text/plain; charset=utf-8", line + "\n", {}};
}

asio::awaitable<void> ServeHttp(HttpServer& server, tcp::acceptor& listener, int mostClients) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        tcp::socket client(executor);
        tcp::endpoint peer;
        if (!co_await AcceptNext(listener, client, peer, server.name.c_str()))
            co_return;
        if (server.counters.clients >= mostClients && !MakeRoom(server)) {
            ++server.counters.refusedClients;
            if (server.turningAway < kMostTurningAway) {
                ++server.turningAway;
                asio::co_spawn(executor, TurnAway(server, std::move(client)), asio::detached);
            }
            continue; // otherwise the socket closes as it goes
        }
        asio::co_spawn(executor, Serve(server, std::move(client)), asio::detached);
    }
}
