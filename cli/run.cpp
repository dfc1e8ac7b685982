#include "cli/run.h"

#include "cli/exit_status.h"
#include "protocol/command_table.h"
#include "protocol/replies.h"
#include "protocol/unit_models.h"

#include <algorithm>
#include <cstdio>

Run::Run(const Options& options) : options(options), out(io, [this] { Stop(*this, kOutputLost); }) {}

void Raise(Run& run, int status) { run.status = std::max(run.status, status); }

void Stop(Run& run, int status) {
    Raise(run, status);
    run.stopping = true;
    for (auto& unit : run.units) {
        unit->client.Close();
        unit->tick.cancel();
    }
}

void Report(Run& run, const UnitFailure& failure) {
    if (run.stopping)
        return; // the failure is the stop itself
    std::fprintf(stderr, "korrin-cli: %s\n", failure.what());
    Raise(run, failure.kind == UnitFailure::Reply ? kWrongReply : kConnectionFailed);
}

void Report(Run& run, const Refusal& refusal) {
    std::fprintf(stderr, "korrin-cli: %s\n", refusal.message.c_str());
    Raise(run, kRefused);
}

Clock::time_point Deadline(const Run& run) {
    auto timeout = std::chrono::round<Clock::duration>(std::chrono::duration<double>(run.options.timeout));
    return std::min(Clock::now() + timeout, run.end);
}

asio::awaitable<Identification> Identify(Run& run, Unit& unit) {
    if (!unit.client.Connected())
        co_await unit.client.Connect(Deadline(run));
    const Identification identification =
        ReadIdentification(co_await unit.client.Ask(RequestBytes(CommandSlot::CheckIdentification), Deadline(run)));
    unit.model = identification.model;
    if (!KnownModel(unit.model)) {
        unit.client.Close();
        throw Refusal{unit.client.Address().Text() + ": " + WhyNoPulseMode(unit.model)};
    }
    co_return identification;
}

void NeedsPulseMode(const Unit& unit) {
    if (std::string why = WhyNoPulseMode(unit.model); !why.empty())
        throw Refusal{unit.client.Address().Text() + ": " + why};
}

// As many digits as the model reports inputs.
std::string InputDigits(const Identification& identification) {
    int count = InputsReported(identification.model);
    std::string digits;
    for (int i = 0; i < count; ++i)
        digits += identification.Lit(i) ? '1' : '0';
    return digits;
}

std::string OutputDigits(std::uint8_t state) {
    std::string digits;
    for (int j = 0; j < kOutputCount; ++j)
        digits += OutputLit(state, j) ? '1' : '0';
    return digits;
}
