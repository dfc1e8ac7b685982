// korrin-cli: the pulse-counting unit from scripts. It asks what the console
// asks, with the same requests, reads the replies with the same decoders, and
// checks every reply before it prints anything.
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/run.h"
#include "net/descriptor_limit.h"

#include <csignal>
#include <exception>

int main(int argc, char** argv) {
    int status = kDone;
    std::optional<Options> options = ParseOptions(argc, argv, status);
    if (!options)
        return status;
    RaiseDescriptorLimit();
    Run run(*options);
    if (options->duration)
        run.end = run.start + std::chrono::round<Clock::duration>(
                                  std::chrono::duration<double>(*options->duration + options->timeout));

    // An interrupt ends every conversation where it stands; the lines already
    // written are whole.
    asio::signal_set interrupts(run.io, SIGINT, SIGTERM);
    interrupts.async_wait([&](const boost::system::error_code& error, int) {
        if (!error)
            Stop(run, kInterrupted);
    });

    bool polls = options->command == "count" || options->command == "inputs";
    if (polls && options->csv)
        run.out.Line("time,address," + options->command);
    std::size_t going = options->units.size();
    for (const UnitAddress& address : options->units) {
        run.units.push_back(std::make_unique<Unit>(run.io, address));
        Unit& unit = *run.units.back();
        asio::co_spawn(run.io, polls ? Poll(run, unit) : RunCommand(run, unit), [&](std::exception_ptr failure) {
            if (failure)
                std::rethrow_exception(failure);
            if (--going == 0)
                interrupts.cancel();
        });
    }
    run.io.run();
    if (!run.out.Flush())
        Raise(run, kOutputLost);
    return run.status;
}
