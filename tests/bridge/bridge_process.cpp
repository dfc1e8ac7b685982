// korrin-bridge as a test's process, with its /metrics read by family.
#include "tests/bridge/bridge_process.h"

#include "tests/support/http_client.h"
#include "tests/support/wait_for.h"

#include <signal.h>

#include <fstream>
#include <regex>

namespace {

// env sets the words and becomes the shell, whose exec becomes the bridge, so the process ID stays
// the same for signals and /proc. The paths go in as $0 and $1, so spaces in them need no
// escaping.
std::vector<std::string> Command(const std::string& config, const std::vector<std::string>& environment) {
    std::vector<std::string> command{"/usr/bin/env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), {"/bin/sh", "-c", "exec \"$0\" --config \"$1\" 2>&1", KORRIN_BRIDGE_PATH, config});
    return command;
}

} // namespace

BridgeProcess::BridgeProcess(const std::string& config, const std::vector<std::string>& environment)
    : ServerProcess(Command(config, environment)) {}

std::string BridgeProcess::Metrics() const {
    HttpAnswer answer = HttpExchange(static_cast<unsigned short>(std::stoi(Port())), "GET", "/metrics");
    return answer.status == 200 ? answer.body : "";
}

std::optional<double> BridgeProcess::Sample(const std::string& family) const {
    const std::string metrics = Metrics();
    std::smatch match;
    // The leading newline ties the family to the start of a line, and the labels are optional:
    // both "korrin_up 1" and "korrin_up{...} 1" give 1 in group 2.
    if (!std::regex_search(metrics, match, std::regex("\n" + family + "(\\{[^}]*\\})? (\\S+)\n")))
        return std::nullopt;
    return std::stod(match[2]);
}

double BridgeProcess::Sum(const std::string& family) const {
    const std::string metrics = Metrics();
    // Unlike in Sample, no newline ends the pattern: it would use up the one that the next sample
    // must start with, and adjacent samples would be skipped.
    const std::regex sample("\n" + family + "(\\{[^}]*\\})? (\\S+)");
    double sum = 0;
    for (auto match = std::sregex_iterator(metrics.begin(), metrics.end(), sample); match != std::sregex_iterator();
         ++match)
        sum += std::stod((*match)[2]);
    return sum;
}

bool BridgeProcess::Said(const std::string& words) {
    return WaitFor([&] { return Printed().find(words) != std::string::npos; });
}

void BridgeProcess::Kill() {
    ::kill(Pid(), SIGKILL);
    WaitFor([this] { return !Running(); });
}

long BridgeProcess::Memory(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(Pid()) + "/status");
    // The colon rules out longer field names. For "VmHWM:  5120 kB", stol skips the blanks and
    // stops before the unit, giving 5120.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}
