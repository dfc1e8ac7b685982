// What the bridge benchmarks share: the simulated units, a family of /metrics
// summed, and korrin-cli's CPU time per reading over the same units.
#pragma once

#include "tests/support/simulator_process.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The sum of a family's samples on /metrics, and its largest.
struct Summed {
    double sum = 0, largest = 0;
};
Summed Sum(unsigned short port, const std::string& family);
// A family's one sample without labels; nothing when /metrics has none.
std::optional<double> Value(unsigned short port, const std::string& family);

// So many units of korrin-sim --units at 25 pulses a second, in as few
// simulators as the descriptor limit lets: each needs two descriptors a unit,
// its listener and the connection it accepted.
class SimulatedUnits {
public:
    explicit SimulatedUnits(int count);
    // Each unit's address, the simulators' ports one after the other.
    const std::vector<std::string>& Addresses() const { return addresses_; }
    std::size_t Simulators() const { return simulators_.size(); }

private:
    std::vector<std::unique_ptr<SimulatorProcess>> simulators_;
    std::vector<std::string> addresses_;
};

// korrin-cli counting the units every second for so many seconds: its CPU
// time per reading.
double CliCpuPerReading(const std::vector<std::string>& addresses, int seconds);
