// The exporter's HTTP side, over Boost.Beast: GET /probe, /metrics and /.
#pragma once

#include "exporter/probes.h"

#include <boost/beast/http.hpp>

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpRequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Bounds what a request may hold: a line and a few headers, and a small
// body at most, as GET and HEAD carry none.
void LimitRequest(HttpRequestParser& parser);

// What a request is answered with, before it is framed as a response.
struct HttpReply {
    unsigned status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
};

// The reply to a request that has been read whole. A client that leaves
// while its probe waits gives the probe up through wait: nothing then.
asio::awaitable<std::optional<HttpReply>> Route(Exporter& exporter, const HttpRequest& request, ProbeWait& wait);

// Serves every connection the listener takes until it is closed. At most
// mostClients connections are open at once; one more is closed at once, so
// that a flood of connections cannot take the descriptors the probes need.
asio::awaitable<void> ServeHttp(Exporter& exporter, asio::ip::tcp::acceptor& listener, int mostClients);
