// Checks on command-line values that every program beside the console takes
// alike: a number of seconds within bounds.
#pragma once

#include <CLI/CLI.hpp>

// A number of seconds from low to high; CLI11 converts, this checks what it
// made of the text, NaN and infinity included.
CLI::Validator Seconds(double low, double high);
