// What the command line asks for, checked before anything connects.
#pragma once

#include "unit_client/unit_address.h"

#include <optional>
#include <string>
#include <vector>

struct Options {
    std::string command;     // identify, pulse, setting, measure, count, inputs, output
    std::string action;      // on, off, start, stop, set, toggle; empty to only show
    int output = 0;          // the output of "output": 0 is DO1
    std::vector<UnitAddress> units;
    double timeout = 2;
    std::optional<double> every;
    std::optional<double> duration;
    bool csv = false;
    // The parts of the setting that "setting set" writes, as list entries.
    std::optional<int> input;
    std::optional<int> edge;
    std::optional<int> timeEntry;
    std::optional<int> chatteringEntry;
};

// The measurement-time and edge lists' entries as the command line names them.
constexpr const char* kTimeNames[] = {"0.1s", "1s", "10s", "start-stop"};
constexpr const char* kEdgeNames[] = {"up", "down"};

// The options, or the exit status when the command line was not one to run:
// 0 after --help or --version, 2 after a usage error, which it has printed,
// 5 when the help or version could not be written.
std::optional<Options> ParseOptions(int argc, char** argv, int& status);
