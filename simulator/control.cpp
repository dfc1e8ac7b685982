// The control interface's routes: each change is made to the unit at the
// moment the request is read whole.
#include "simulator/control.h"

#include "net/request_target.h"
#include "simulator/unit_truth.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

namespace http = boost::beast::http;
using Clock = SimulatedUnit::Clock;

// A pause long enough for any test, and short enough to stay a time point.
constexpr double kLongestPauseSeconds = 86400;

HttpReply JsonReply(const nlohmann::json& json) { return {200, "application/json", json.dump() + "\n", {}}; }

HttpReply WrongMethod(const char* allowed) {
    return {405, "text/plain; charset=utf-8", std::string("only ") + allowed + " is answered here\n", allowed};
}

// The whole text as a number, or nothing.
template <typename Number>
std::optional<Number> NumberOf(const std::string& text) {
    Number number{};
    auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || failed != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

std::string Shortest(double number) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", number);
    return text;
}

// The query's one parameter, a number from 0 to highest; nothing, with why
// set, for any other query.
std::optional<double> OnlyParameter(const RequestTarget& target, const std::string& name, double highest,
                                    std::string& why) {
    auto given = target.query.find(name);
    std::optional<double> value = given == target.query.end() ? std::nullopt : NumberOf<double>(given->second);
    if (!target.queryFault.empty())
        why = target.queryFault;
    else if (target.query.size() != 1 || !value || !std::isfinite(*value) || *value < 0 || *value > highest)
        why = "give ?" + name + "=N alone, N a number from 0 to " + Shortest(highest);
    return why.empty() ? value : std::nullopt;
}

// The query's whole number of this name, from 0 to highest; nothing for any
// other.
std::optional<int> WholeParameter(const RequestTarget& target, const std::string& name, int highest) {
    auto given = target.query.find(name);
    std::optional<int> value = given == target.query.end() ? std::nullopt : NumberOf<int>(given->second);
    return value && *value >= 0 && *value <= highest ? value : std::nullopt;
}

// POST /units/PORT/ACTION on the unit found.
HttpReply Act(ServedUnit& served, std::uint16_t port, const std::string& action,
              const RequestTarget& target) {
    Clock::time_point now = Clock::now();
    std::string why;
    if (action == "rate") {
        std::optional<double> rate = OnlyParameter(target, "pulses_per_second", kHighestPulseRate, why);
        if (!rate)
            return PlainReply(400, why);
        served.unit.SetRate(*rate, now);
    } else if (action == "pause") {
        std::optional<double> seconds = OnlyParameter(target, "seconds", kLongestPauseSeconds, why);
        if (!seconds)
            return PlainReply(400, why);
        served.unit.PauseUntil(now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds)));
    } else if (action == "identity") {
        std::optional<int> unitId = WholeParameter(target, "unit_id", 15);
        std::optional<int> model = WholeParameter(target, "model", 7);
        if (!target.queryFault.empty())
            return PlainReply(400, target.queryFault);
        if (target.query.size() != 2 || !unitId || !model)
            return PlainReply(400, "give ?unit_id=N&model=M, N from 0 to 15 and M from 0 to 7");
        // Another unit at the address answers on connections of its own.
        DropConnections(served);
        served.unit.Identify(*model, *unitId);
    } else if (!target.queryFault.empty() || !target.query.empty()) {
        return PlainReply(400, action + " takes no query");
    } else if (action == "restart") {
        DropConnections(served);
        served.unit.Restart(now);
    } else if (action == "overflow") {
        served.unit.JumpPastHighestCount();
    } else if (action == "half_count") {
        served.unit.HalveNextCount();
    } else { // drop
        DropConnections(served);
    }
    return JsonReply(TruthOf(served.unit, port, now));
}

} // namespace

asio::awaitable<std::optional<HttpReply>> ControlRoute(Plant& plant, const HttpRequest& request) {
    std::string why;
    std::optional<RequestTarget> target =
        ParseRequestTarget(std::string_view(request.target().data(), request.target().size()), why);
    if (!target)
        co_return PlainReply(400, why);
    if (target->path == "/units") {
        if (request.method() != http::verb::get)
            co_return WrongMethod("GET");
        if (!target->queryFault.empty() || !target->query.empty())
            co_return PlainReply(400, "/units takes no query");
        Clock::time_point now = Clock::now();
        nlohmann::json units = nlohmann::json::array();
        for (std::size_t i = 0; i < plant.units.size(); ++i)
            units.push_back(TruthOf(plant.units[i].unit, static_cast<std::uint16_t>(plant.firstPort + i), now));
        co_return JsonReply(units);
    }
    const std::string prefix = "/units/";
    std::string rest = target->path.substr(std::min(prefix.size(), target->path.size()));
    std::size_t slash = rest.find('/');
    std::optional<unsigned> port = NumberOf<unsigned>(rest.substr(0, slash));
    std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
    if (target->path.rfind(prefix, 0) != 0 || !port)
        co_return PlainReply(404, target->path + ": no such page; see GET /units");
    if (*port < plant.firstPort || *port - plant.firstPort >= plant.units.size())
        co_return PlainReply(404, "no unit on port " + std::to_string(*port));
    if (action != "rate" && action != "restart" && action != "overflow" && action != "pause" && action != "drop" &&
        action != "identity" && action != "half_count")
        co_return PlainReply(404, target->path +
                                      ": no such action; give rate, restart, overflow, pause, drop, identity or half_count");
    if (request.method() != http::verb::post)
        co_return WrongMethod("POST");
    co_return Act(plant.units[*port - plant.firstPort], static_cast<std::uint16_t>(*port), action, *target);
}

HttpServer ControlServer(Plant& plant) {
    return {"korrin-sim", {http::verb::get, http::verb::post},
            [&plant](const HttpRequest& request, LeaveWatch&) { return ControlRoute(plant, request); }, {}, {}};
}
