// korrin-sim started as a process of its own on a free loopback port.
#pragma once

#include <string>
#include <vector>

class SimulatorProcess {
public:
    explicit SimulatorProcess(const std::vector<std::string>& options);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // The port it listens on, learnt from what it prints; empty when it did
    // not start.
    const std::string& Port() const { return port_; }

private:
    int pid_ = -1;
    int output_ = -1;
    std::string port_;
};
