// korrin-cli: the pulse-counting unit from scripts. It asks what the console
// asks, with the same requests, reads the replies with the same decoders, and
// checks every reply before it prints anything.
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/run.h"
#include "net/descriptor_limit.h"
#include "net/standard_output.h"

#include <csignal>
#include <cstdio>
#include <exception>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// An interrupt is a byte in this pipe, never read: the pipe stays readable,
// so the output, which waits in poll on it as well, stops waiting for good.
int interruptPipe[2] = {-1, -1};

void OnInterrupt(int) {
    int saved = errno;
    [[maybe_unused]] ssize_t ignored = write(interruptPipe[1], "", 1);
    errno = saved;
}

// Asio's signal_set tells the io_context, which cannot run while a write to a
// full pipe waits: the interrupt must reach the write itself.
bool CatchInterrupts() {
    if (pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace
#endif

int main(int argc, char** argv) {
    int status = kDone;
    std::optional<Options> options = ParseOptions(argc, argv, status);
    if (!options)
        return status;
    if (!StandardOutputOpen()) {
        std::fputs("korrin-cli: cannot write the output: the output is closed\n", stderr);
        return kOutputLost;
    }
    RaiseDescriptorLimit();
    Run run(*options);
    if (options->duration)
        run.end = run.start + std::chrono::round<Clock::duration>(
                                  std::chrono::duration<double>(*options->duration + options->timeout));

    // An interrupt ends every conversation where it stands; the lines already
    // written are whole.
#ifdef _WIN32
    asio::signal_set interrupts(run.io, SIGINT, SIGTERM);
    interrupts.async_wait([&](const boost::system::error_code& error, int) {
        if (!error)
            Stop(run, kInterrupted);
    });
#else
    if (!CatchInterrupts()) {
        std::perror("korrin-cli: cannot catch interrupts");
        return kConnectionFailed;
    }
    asio::posix::stream_descriptor interrupts(run.io, interruptPipe[0]);
    run.out.StopWaitingOn(interruptPipe[0]);
    interrupts.async_wait(asio::posix::stream_descriptor::wait_read, [&](const boost::system::error_code& error) {
        if (!error)
            Stop(run, kInterrupted);
    });
#endif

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
