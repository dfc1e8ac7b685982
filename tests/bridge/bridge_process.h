// korrin-bridge run by a test on a configuration the test wrote, as a process
// of its own: what it says on both its outputs in Printed(), and its
// /metrics read by family.
#pragma once

#include "tests/support/server_process.h"

#include <optional>
#include <string>
#include <vector>

class BridgeProcess : public ServerProcess {
public:
    // environment: NAME=value words it starts with, beside the test's own.
    explicit BridgeProcess(const std::string& config, const std::vector<std::string>& environment = {});

    // /metrics as it answers; empty while it does not.
    std::string Metrics() const;
    // The family's first sample, as a number; nothing while there is none.
    std::optional<double> Sample(const std::string& family) const;
    // The family's samples added up.
    double Sum(const std::string& family) const;
    // Whether it says the words, waited for.
    bool Said(const std::string& words);
    // Ends it with SIGKILL and waits until it has ended.
    void Kill();
    // A field of /proc/PID/status, in kB; -1 when there is none.
    long Memory(const std::string& field) const;
};
