// The simulated units, /metrics summed and korrin-cli's CPU per reading, for
// the bridge benchmarks.
#include "bench/bridge_figures.h"

#include "tests/support/cli_process.h"
#include "tests/support/http_client.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <stdexcept>

namespace {

// Beside its units' descriptors, a simulator's own: its control interface,
// its event loop, its standard streams.
constexpr rlim_t kSimulatorsOwn = 64;

} // namespace

Summed Sum(unsigned short port, const std::string& family) {
    HttpAnswer answer = HttpExchange(port, "GET", "/metrics");
    Summed summed;
    // The leading newline ties the family to the start of a line, and the brace right after it
    // keeps out longer names that begin the same. A family without samples leaves both figures at
    // 0.
    std::regex sample("\n" + family + "\\{[^}]*\\} (\\S+)");
    for (auto it = std::sregex_iterator(answer.body.begin(), answer.body.end(), sample); it != std::sregex_iterator();
         ++it) {
        double value = std::stod((*it)[1]);
        summed.sum += value;
        summed.largest = std::max(summed.largest, value);
    }
    return summed;
}

std::optional<double> Value(unsigned short port, const std::string& family) {
    HttpAnswer answer = HttpExchange(port, "GET", "/metrics");
    std::smatch found;
    // The space right after the name lets only a sample without labels match.
    if (!std::regex_search(answer.body, found, std::regex("\n" + family + " (\\S+)")))
        return std::nullopt;
    return std::stod(found[1]);
}

SimulatedUnits::SimulatedUnits(int count) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Half of what remains of the hard limit, as each unit takes two descriptors: a limit of 4096
    // gives (4096 - 64) / 2 = 2016 units a simulator.
    const int most = limit.rlim_max == RLIM_INFINITY ? count : static_cast<int>((limit.rlim_max - kSimulatorsOwn) / 2);
    // Rounded up: 10,000 units at 2016 each need 5 simulators.
    const int simulators = (count + most - 1) / most;
    for (int i = 0; i < simulators; ++i) {
        // The first simulators take one unit more until the remainder is used up: 10 units over 3
        // make 4, 3 and 3.
        const int units = count / simulators + (i < count % simulators ? 1 : 0);
        simulators_.push_back(std::make_unique<SimulatorProcess>(
            std::vector<std::string>{"--units", std::to_string(units), "--rate", "25"}));
        if (simulators_.back()->Port().empty())
            throw std::runtime_error("korrin-sim --units " + std::to_string(units) + " did not start");
        // Port() is the first unit's; the simulator's other units follow on consecutive ports.
        const int first = std::stoi(simulators_.back()->Port());
        for (int unit = 0; unit < units; ++unit)
            addresses_.push_back("127.0.0.1:" + std::to_string(first + unit));
    }
}

double CliCpuPerReading(const std::vector<std::string>& addresses, int seconds) {
    std::vector<std::string> arguments{"count", "--every", "1", "--for", std::to_string(seconds), "--csv"};
    arguments.insert(arguments.end(), addresses.begin(), addresses.end());
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = StartCli(arguments, devnull, 2);
    close(devnull);
    rusage usage{};
    int status = 0;
    // wait4 gives the usage of this one child, so earlier runs and other processes do not add to
    // it.
    wait4(pid, &status, 0, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A reading falls at second 0 too, so 30 s make 31 per unit. The rows went to /dev/null, so
    // this is the scheduled number, not a counted one.
    return cpu / (static_cast<double>(addresses.size()) * (seconds + 1.0));
}
