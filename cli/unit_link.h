// TCP connections to units, every wait bounded: the requests go out to all
// units of a poll at once, and their replies are read together.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

struct UnitLink {
    std::string name;      // the address and port as given
    std::intptr_t socket = -1;
    std::string problem;   // set when the connection failed, broke or timed out
    Bytes reply;           // the last reply, whole
    std::size_t replyLength = 0;
};

// Connects the link by the deadline, or sets its problem.
void Connect(UnitLink& link, const std::string& address, std::uint16_t port, Clock::time_point deadline);
void Close(UnitLink& link);

// Sends the request on every link that has no problem and reads each one's
// reply of replyLength bytes by the deadline.
void Exchange(std::vector<UnitLink*>& links, const Bytes& request, std::size_t replyLength,
              Clock::time_point deadline);

// Waits until the time, or less once stop is set (by a signal).
void SleepUntil(Clock::time_point time, const volatile std::sig_atomic_t& stop);
