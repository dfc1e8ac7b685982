// One request over Boost.Beast on loopback, one connection each.
#include "tests/support/http_client.h"

#include "net/asio.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// Long enough for a machine busy with other builds.
constexpr auto kPatience = std::chrono::seconds(60);

asio::awaitable<void> Exchange(unsigned short port, http::request<http::string_body> request, HttpAnswer& answer) {
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    stream.expires_after(kPatience);
    co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), asio::use_awaitable);
    co_await http::async_write(stream, request, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(request.method() == http::verb::head); // its length is that of a GET's body, which is not sent
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    answer = {parser.get().result_int(), parser.get().body()};
}

} // namespace

HttpAnswer HttpExchange(unsigned short port, const std::string& method, const std::string& target) {
    http::request<http::string_body> request;
    request.method_string(method);
    request.target(target);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.prepare_payload();
    HttpAnswer answer;
    asio::io_context io;
    // A failed connection or a time-out leaves the answer without a status.
    asio::co_spawn(io, Exchange(port, std::move(request), answer), [](std::exception_ptr) {});
    io.run();
    return answer;
}
