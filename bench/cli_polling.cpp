// korrin-cli polling 50 simulated units every 0.1 s for 10 s: how many
// readings came late, and its CPU time per reading beside the plain loopback
// round trip of the same bytes (F5 04 out, five bytes back).
#include "bench/benchmarks.h"
#include "bench/loopback.h"
#include "tests/cli_process.h"
#include "tests/simulator_process.h"

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kUnits = 50;
constexpr double kInterval = 0.1;
constexpr double kSeconds = 10;
constexpr int kRoundTrips = 20000;

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// "2026-12-16T18:40:00.120Z" in seconds of the day.
double SecondsOfDay(const std::string& time) {
    int hours = std::stoi(time.substr(11, 2)), minutes = std::stoi(time.substr(14, 2));
    return hours * 3600 + minutes * 60 + std::stod(time.substr(17, 6));
}

// Runs korrin-cli and returns its output and CPU time.
std::string RunCli(const std::vector<std::string>& arguments, double& cpuSeconds) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return {};
    pid_t pid = StartCli(arguments, output[1], 2);
    close(output[1]);
    std::string text;
    char buffer[65536];
    for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(output[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    cpuSeconds = CpuSeconds(usage);
    return text;
}

} // namespace

void BenchCliPolling() {
    std::printf("korrin-cli count polling (%d korrin-sim processes)\n", kUnits);
    std::vector<std::unique_ptr<SimulatorProcess>> units;
    std::vector<std::string> arguments{"count", "--every", "0.1", "--for", "10", "--csv"};
    for (int i = 0; i < kUnits; ++i) {
        units.push_back(std::make_unique<SimulatorProcess>(std::vector<std::string>{}));
        arguments.push_back("127.0.0.1:" + units.back()->Port());
    }
    double cliCpu = 0;
    std::istringstream rows(RunCli(arguments, cliCpu));
    std::string line;
    std::getline(rows, line); // header
    std::map<std::string, std::vector<double>> times;
    int readings = 0;
    while (std::getline(rows, line)) {
        std::size_t comma = line.find(',');
        times[line.substr(comma + 1, line.rfind(',') - comma - 1)].push_back(SecondsOfDay(line.substr(0, comma)));
        ++readings;
    }
    int late = 0;
    for (const auto& [unit, series] : times)
        for (std::size_t k = 0; k < series.size(); ++k)
            late += series[k] - (series[0] + static_cast<double>(k) * kInterval) > kInterval;

    // The same request and reply, one unit, back to back.
    std::uint16_t port = static_cast<std::uint16_t>(std::stoi(units[0]->Port()));
    int fd = ConnectToLoopback(port);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::uint8_t reply[5];
    for (int i = 0; i < kRoundTrips; ++i) {
        SendAll(fd, {0xF5, 0x04});
        ReadBytewise(fd, reply, sizeof reply);
    }
    getrusage(RUSAGE_SELF, &after);
    close(fd);
    double roundTripCpu = (CpuSeconds(after) - CpuSeconds(before)) / kRoundTrips;
    double perReading = cliCpu / std::max(readings, 1);
    std::printf("  %d units every %.1f s for %.0f s: %d readings, late by more than one interval: %d\n", kUnits,
                kInterval, kSeconds, readings, late);
    std::printf("  CPU per reading %.1f us  plain round trip %.1f us  ratio %.1f\n", perReading * 1e6,
                roundTripCpu * 1e6, perReading / roundTripCpu);
}
