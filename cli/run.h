// One run of korrin-cli: the units it talks to, the status so far, and the
// one way to stop everything under way. Every unit's conversation is a
// coroutine on the one io_context, on the one thread.
#pragma once

#include "cli/options.h"
#include "cli/output.h"
#include "protocol/replies.h"
#include "unit_client/unit_client.h"

#include <memory>
#include <string>
#include <vector>

struct Unit {
    Unit(asio::io_context& io, const UnitAddress& address) : client(io.get_executor(), address), tick(io) {}
    UnitClient client;
    asio::steady_timer tick; // the next reading of a poll
    int model = -1;          // from the last identification
};

struct Run {
    explicit Run(const Options& options);
    const Options& options;
    asio::io_context io;
    Output out;
    std::vector<std::unique_ptr<Unit>> units;
    int status = 0;
    bool stopping = false;
    Clock::time_point start = Clock::now(); // the first tick of a poll
    // No exchange of a poll with --for goes on past its end and one time-out.
    Clock::time_point end = Clock::time_point::max();
};

// The unit's model has no such function; the message names unit and model.
struct Refusal {
    std::string message;
};

// The status becomes at least this one.
void Raise(Run& run, int status);
// Closes every connection and cancels every wait: each conversation ends.
void Stop(Run& run, int status);
// Says on stderr why a unit failed and raises the status to match.
void Report(Run& run, const UnitFailure& failure);
void Report(Run& run, const Refusal& refusal);
// The deadline of an exchange that starts now.
Clock::time_point Deadline(const Run& run);
// Connects when the unit is not connected and identifies it; its
// identification reply. Model code 7 is refused, as the console refuses it.
asio::awaitable<Identification> Identify(Run& run, Unit& unit);
// Refuses models without pulse mode.
void NeedsPulseMode(const Unit& unit);

std::string InputDigits(const Identification& identification);
std::string OutputDigits(std::uint8_t state);

// The commands: one unit, once; and count and inputs, polled.
asio::awaitable<void> RunCommand(Run& run, Unit& unit);
asio::awaitable<void> Poll(Run& run, Unit& unit);
