// A client of korrin-sim's control interface, for tests that check a
// program against the simulator's truth: what each unit's pulses and count
// are, and changes to them (its rate, a restart, an overflow, a pause,
// dropped connections). See korrin-sim(1) for the paths.
#pragma once

#include "simulator/unit_truth.h"
#include "tests/support/http_client.h"

#include <string>
#include <vector>

class SimulatorProcess;


class SimulatorControl {
public:
    // The control interface of a simulator started with "--control", "0".
    explicit SimulatorControl(const SimulatorProcess& simulator);

    // Every unit as GET /units tells it, in the order of their ports.
    // Throws std::runtime_error unless the answer is 200 with such a list.
    std::vector<UnitTruth> Units() const;

    // POSTs pathAndQuery, such as "/units/40312/rate?pulses_per_second=100".
    // Throws std::runtime_error, naming the status and the body, unless the
    // answer is 200.
    void Post(const std::string& pathAndQuery) const;

    // One request with any method and target, answered as it comes: for
    // tests of the interface itself.
    HttpAnswer Request(const std::string& method, const std::string& target) const;

private:
    unsigned short port_ = 0;
};
