// The control client over Boost.Beast on loopback, one connection a request.
#include "tests/support/simulator_control.h"

#include "net/asio.h"
#include "tests/support/simulator_process.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// Long enough for a machine busy with other builds.
constexpr auto kPatience = std::chrono::seconds(60);

asio::awaitable<void> Exchange(unsigned short port, http::request<http::string_body> request,
                               ControlAnswer& answer) {
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    stream.expires_after(kPatience);
    co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), asio::use_awaitable);
    co_await http::async_write(stream, request, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(request.method() == http::verb::head); // its length is that of a GET's body, which is not sent
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    answer = {parser.get().result_int(), parser.get().body()};
}

std::runtime_error Refused(const std::string& what, const ControlAnswer& answer) {
    return std::runtime_error(what + ": status " + std::to_string(answer.status) + ": " + answer.body);
}

} // namespace

SimulatorControl::SimulatorControl(const SimulatorProcess& simulator)
    : port_(static_cast<unsigned short>(std::stoi(simulator.ControlPort()))) {}

ControlAnswer SimulatorControl::Request(const std::string& method, const std::string& target) const {
    http::request<http::string_body> request;
    request.method_string(method);
    request.target(target);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    request.prepare_payload();
    ControlAnswer answer;
    asio::io_context io;
    // A failed connection or a time-out leaves the answer without a status.
    asio::co_spawn(io, Exchange(port_, std::move(request), answer), [](std::exception_ptr) {});
    io.run();
    return answer;
}

std::vector<UnitTruth> SimulatorControl::Units() const {
    ControlAnswer answer = Request("GET", "/units");
    if (answer.status != 200)
        throw Refused("GET /units", answer);
    try {
        return nlohmann::json::parse(answer.body).get<std::vector<UnitTruth>>();
    } catch (const nlohmann::json::exception& error) {
        throw Refused(std::string("GET /units: ") + error.what(), answer);
    }
}

void SimulatorControl::Post(const std::string& pathAndQuery) const {
    ControlAnswer answer = Request("POST", pathAndQuery);
    if (answer.status != 200)
        throw Refused("POST " + pathAndQuery, answer);
}
