// The control client: korrin-sim's control interface over the tests' HTTP client.
#include "tests/support/simulator_control.h"

#include "tests/support/simulator_process.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

std::runtime_error Refused(const std::string& what, const HttpAnswer& answer) {
    return std::runtime_error(what + ": status " + std::to_string(answer.status) + ": " + answer.body);
}

} // namespace

// std::stoi throws on an empty string, so a simulator that did not start, or was started without
// --control, fails here and not at the first request.
SimulatorControl::SimulatorControl(const SimulatorProcess& simulator)
    : port_(static_cast<unsigned short>(std::stoi(simulator.ControlPort()))) {}

// The status is left unjudged here; Units and Post build on this and throw on anything but 200.
HttpAnswer SimulatorControl::Request(const std::string& method, const std::string& target) const {
    return HttpExchange(port_, method, target);
}

std::vector<UnitTruth> SimulatorControl::Units() const {
    HttpAnswer answer = Request("GET", "/units");
    if (answer.status != 200)
        throw Refused("GET /units", answer);
    // Parsing and conversion to UnitTruth can both throw; the JSON library's exception becomes the
    // std::runtime_error that callers are promised, with the body kept in its message.
    try {
        return nlohmann::json::parse(answer.body).get<std::vector<UnitTruth>>();
    } catch (const nlohmann::json::exception& error) {
        throw Refused(std::string("GET /units: ") + error.what(), answer);
    }
}

void SimulatorControl::Post(const std::string& pathAndQuery) const {
    HttpAnswer answer = Request("POST", pathAndQuery);
    if (answer.status != 200)
        throw Refused("POST " + pathAndQuery, answer);
}
