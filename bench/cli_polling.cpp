// korrin-cli polling many simulated units of one korrin-sim --units: how many
// readings came late, its CPU time per reading beside the bare request and
// reply of the same bytes on a raw socket (F5 04 out, five bytes back), and
// its peak memory.
#include "bench/benchmarks.h"
#include "tests/support/loopback.h"
#include "tests/support/cli_process.h"
#include "tests/support/simulator_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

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

// Runs korrin-cli; its output, CPU time and peak memory.
std::string RunCli(const std::vector<std::string>& arguments, rusage& usage) {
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
    wait4(pid, &status, 0, &usage);
    return text;
}

// The same request and reply on one raw socket, back to back: CPU per pair.
double BareRequestReply(const SimulatorProcess& units) {
    int fd = ConnectToLoopback(static_cast<std::uint16_t>(std::stoi(units.Port())));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::uint8_t reply[5];
    for (int i = 0; i < kRoundTrips; ++i) {
        SendAll(fd, {0xF5, 0x04});
        recv(fd, reply, sizeof reply, MSG_WAITALL);
    }
    getrusage(RUSAGE_SELF, &after);
    close(fd);
    return (CpuSeconds(after) - CpuSeconds(before)) / kRoundTrips;
}

void Poll(int unitCount, double interval, double seconds) {
    SimulatorProcess units({"--units", std::to_string(unitCount)});
    int first = std::stoi(units.Port());
    std::vector<std::string> arguments{"count", "--every", std::to_string(interval), "--for", std::to_string(seconds),
                                       "--csv"};
    for (int i = 0; i < unitCount; ++i)
        arguments.push_back("127.0.0.1:" + std::to_string(first + i));
    rusage usage{};
    std::istringstream rows(RunCli(arguments, usage));
    std::string line;
    std::getline(rows, line); // header
    std::map<std::string, std::vector<double>> times;
    int readings = 0, gaps = 0;
    while (std::getline(rows, line)) {
        std::size_t comma = line.find(','), last = line.rfind(',');
        if (last + 1 == line.size()) {
            ++gaps;
            continue;
        }
        times[line.substr(comma + 1, last - comma - 1)].push_back(SecondsOfDay(line.substr(0, comma)));
        ++readings;
    }
    // A reading is late when it came more than one interval after its tick;
    // a tick without a reading counts as late too.
    int ticks = static_cast<int>(seconds / interval + 1e-9) + 1;
    int late = unitCount * ticks - readings;
    for (const auto& [unit, series] : times)
        for (std::size_t k = 0; k < series.size(); ++k)
            late += series[k] - (series[0] + static_cast<double>(k) * interval) > interval;
    double perReading = CpuSeconds(usage) / std::max(readings, 1);
    double bare = BareRequestReply(units);
    std::printf("  %d units every %g s for %g s: %d readings, %d gaps, late or missing: %d\n", unitCount, interval,
                seconds, readings, gaps, late);
    std::printf("  CPU per reading %.1f us  bare request and reply %.1f us  ratio %.2f  peak memory %.1f MB\n",
                perReading * 1e6, bare * 1e6, perReading / bare, static_cast<double>(usage.ru_maxrss) / 1024);
}

} // namespace

void BenchCliPolling() {
    std::printf("korrin-cli count polling (one korrin-sim --units)\n");
    Poll(50, 0.1, 10);
    Poll(1000, 1, 30);
}
