// An HTTP/1.1 server over Boost.Beast that the tools share: it reads and
// bounds requests, answers what its routes give, and keeps its connections
// within a limit.
#pragma once

#include "net/asio.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpRequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Bounds what a request may hold: a line and a few headers, and a small
// body at most.
void LimitRequest(HttpRequestParser& parser);

// Whether the request's body, if any, ended where the parser took it to
// end: Beast reads a Transfer-Encoding whose last coding is not chunked as
// no body at all, and what follows would be taken for the next request.
// Only chunked alone is known, and only from an HTTP/1.1 client; any other
// is answered 400 and its connection closed.
bool FramedSoundly(const HttpRequest& request);

// What a request is answered with, before it is framed as a response.
struct HttpReply {
    unsigned status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    // For a 405, the methods the target does take; the server's own when
    // empty.
    std::string allow;
};

// A reply of one line of text.
HttpReply PlainReply(unsigned status, const std::string& line);

// A client that closes its connection while its request is under way has
// left, and whoever prepares its answer may give up at once: the server
// calls Leave(), which cancels the timer the answer waits on, if any. The
// client is watched from the answer's first wait on: an answer given at
// once needs no watch, and most are.
class LeaveWatch {
public:
    LeaveWatch() = default; // never watches
    explicit LeaveWatch(std::function<void()> startWatching) : startWatching_(std::move(startWatching)) {}
    void Leave() {
        left_ = true;
        if (timer_ != nullptr)
            timer_->cancel();
    }
    bool Left() const { return left_; }
    // The timer the answer waits on; nullptr once it waits no more.
    void WaitOn(asio::steady_timer* timer) {
        timer_ = timer;
        if (timer != nullptr && startWatching_)
            std::exchange(startWatching_, nullptr)();
    }

private:
    std::function<void()> startWatching_;
    asio::steady_timer* timer_ = nullptr;
    bool left_ = false;
};

// The reply to a request that has been read whole and whose method the
// server takes. Nothing when the client has left (see LeaveWatch): its
// connection is then closed without an answer.
using HttpRoute = std::function<asio::awaitable<std::optional<HttpReply>>(const HttpRequest&, LeaveWatch&)>;

struct HttpCounters {
    int clients = 0;                  // open connections
    std::uint64_t closedForRoom = 0;  // waiting for a request, closed to let a new one in
    std::uint64_t refusedClients = 0; // turned away at once: every open one had a request under way
};

// A connection waiting for its request. When it makes room for a new one,
// what it has sent decides how it goes: with nothing since its last answer
// it is idle and closed plainly; with part of a request it is answered 503.
struct HttpWaiting {
    asio::ip::tcp::socket& socket;
    const boost::beast::flat_buffer& received; // read, not yet a whole request
    const HttpRequestParser& parser;
    bool turnedAway = false; // its session answers 503 and closes
};

struct HttpServer {
    std::string name; // the Server header, and the program's name on standard error
    // The methods routed; any other is answered 405. HEAD, when taken, is
    // answered as its GET without the body.
    std::vector<boost::beast::http::verb> methods;
    HttpRoute route;
    HttpCounters counters;
    // Connections waiting for a request, the longest waiting first: when as
    // many connections are open as the server takes, the first of them
    // makes room for a new one.
    std::list<HttpWaiting*> waitingForRequest;
    // Connections being answered 503 for lack of room; no longer among the
    // clients.
    int turningAway = 0;
};

// Serves every connection the listener takes until it is closed. At most
// mostClients connections are open at once; one more, when none can make
// room, is answered 503 with a Retry-After and closed, so that a flood of
// connections cannot take the descriptors the server's own work needs.
asio::awaitable<void> ServeHttp(HttpServer& server, asio::ip::tcp::acceptor& listener, int mostClients);
