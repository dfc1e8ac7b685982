// What korrin-sim is told on its command line.
#pragma once

#include "net/endpoint.h"
#include "simulator/simulated_unit.h"

#include <optional>
#include <string>

struct SimulatorSettings {
    std::string address = "127.0.0.1";
    unsigned port = 10003;
    unsigned units = 1;
    bool trace = false;
    std::optional<Endpoint> control; // where the control interface listens, if anywhere
    UnitOptions unit;
};

// The exit status for a command line that is wrong.
constexpr int kUsageError = 2;

// Reads the command line into settings. Returns -1 when the simulator is to
// start; otherwise the status to exit with: 0 once --help has printed the
// usage or --version the version, 1 when the usage could not be written, kUsageError once the reason
// and the usage are on stderr.
int ReadCommandLine(int argc, char** argv, SimulatorSettings& settings);
