// korrin-sim started as a process of its own on a free loopback port.
#pragma once

#include "tests/support/server_process.h"

#include <cstdint>
#include <string>
#include <vector>

class SimulatorProcess : public ServerProcess {
public:
    // With "--control", "0" among the options it answers its control
    // interface on a free loopback port too.
    explicit SimulatorProcess(const std::vector<std::string>& options);

    // The control interface's port, learnt from what it prints; empty
    // without --control, or when it did not start.
    const std::string& ControlPort() const { return controlPort_; }

    // Opens a connection of its own, sends the bytes and reads replyLength
    // bytes back; fewer when the simulator closes or answers nothing in time.
    // With --units, unit picks the unit by its place: 0 on Port(), 1 on the
    // port after it, and so on.
    std::vector<std::uint8_t> Ask(const std::vector<std::uint8_t>& request, std::size_t replyLength,
                                  unsigned unit = 0) const;

private:
    std::string controlPort_;
};
