// A program run to its end, what it printed kept: openssl and the mosquitto clients for the MQTT tests.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    // Its exit status; -1 when a signal ended it or it ran past the deadline.
    int status = -1;
    // Its standard output and error together.
    std::string printed;
};

// The command's first word is the program's path. One that runs past a
// generous deadline is killed, so that a test that goes wrong fails instead
// of hanging.
ProgramRun RunProgram(std::vector<std::string> command);
