// korrin-bridge's Modbus server under load: 1,000 units read at 1 s and
// served to 10 clients that each read every unit's block once a second, on
// loopback. The answer times, the bridge's CPU per answer beside a bare
// reply loop's on a raw socket answering the same requests in the same run,
// and whether any reading of the units came late meanwhile.
#include "bench/benchmarks.h"
#include "bench/process_usage.h"
#include "bench/statistics.h"
#include "tests/support/http_client.h"
#include "tests/support/loopback.h"
#include "tests/support/server_process.h"
#include "tests/support/simulator_process.h"
#include "tests/support/temporary_folder.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kUnits = 1000;
constexpr int kClients = 10;
constexpr int kBlockSize = 64;
constexpr int kBlockRegisters = 26; // a unit's fields, as a PLC reads them
constexpr std::size_t kRequestSize = 12;
constexpr std::size_t kAnswerSize = 7 + 2 + 2 * kBlockRegisters;
constexpr auto kWarmUp = std::chrono::seconds(10);
constexpr auto kRun = std::chrono::seconds(20);

double SumOf(unsigned short port, const std::string& family) {
    const HttpAnswer answer = HttpExchange(port, "GET", "/metrics");
    const std::regex sample("\n" + family + "\\{[^}]*\\} (\\S+)");
    double sum = 0;
    for (auto it = std::sregex_iterator(answer.body.begin(), answer.body.end(), sample); it != std::sregex_iterator(); ++it)
        sum += std::stod((*it)[1]);
    return sum;
}

bool ReadWhole(LoopbackSocket s, std::uint8_t* into, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::recv(s, into + got, size - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::array<std::uint8_t, kRequestSize> BlockRequest(std::uint16_t transaction, int block) {
    const int address = kBlockSize * block;
    return {static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction), 0, 0, 0, 6, 1, 4,
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), 0, kBlockRegisters};
}

// What the clients saw: every answer's time, the answers that were not a
// block's registers, and the seconds whose pass over every block ran past
// its second.
struct Seen {
    std::vector<double> seconds;
    long refused = 0;
    long passesLate = 0;
};

// The clients, each on its own connection, each second reading every block
// one request at a time, as a PLC's poll does.
Seen ReadEverySecond(std::uint16_t port) {
    std::vector<Seen> seen(kClients);
    std::vector<std::thread> clients;
    const SteadyClock::time_point end = SteadyClock::now() + kRun;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            const LoopbackSocket s = ConnectToLoopback(port);
            std::uint16_t transaction = 0;
            std::array<std::uint8_t, kAnswerSize> answer;
            for (SteadyClock::time_point second = SteadyClock::now(); second < end; second += std::chrono::seconds(1)) {
                for (int block = 1; block <= kUnits; ++block) {
                    const auto request = BlockRequest(++transaction, block);
                    const SteadyClock::time_point sent = SteadyClock::now();
                    if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
                        !ReadWhole(s, answer.data(), 9))
                        throw std::runtime_error("a Modbus client lost its connection");
                    if (answer[7] != 4 || !ReadWhole(s, answer.data() + 9, kAnswerSize - 9))
                        ++seen[c].refused;
                    seen[c].seconds.push_back(std::chrono::duration<double>(SteadyClock::now() - sent).count());
                }
                if (SteadyClock::now() > second + std::chrono::seconds(1))
                    ++seen[c].passesLate;
                std::this_thread::sleep_until(second + std::chrono::seconds(1));
            }
            CloseLoopback(s);
        });
    for (std::thread& client : clients)
        client.join();
    Seen all;
    for (const Seen& one : seen) {
        all.seconds.insert(all.seconds.end(), one.seconds.begin(), one.seconds.end());
        all.refused += one.refused;
        all.passesLate += one.passesLate;
    }
    return all;
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The least a server can do: one thread polls every connection and answers
// each request with the same registers, its transaction copied. Returns its
// CPU seconds through cpu once every client has gone.
std::thread BareReplyLoop(LoopbackSocket listener, double& cpu, long& answers) {
    return std::thread([listener, &cpu, &answers] {
        std::vector<pollfd> sockets;
        for (int c = 0; c < kClients; ++c)
            sockets.push_back({AcceptOne(listener), POLLIN, 0});
        const double before = ThreadCpuSeconds();
        std::array<std::uint8_t, kAnswerSize> answer{0, 0, 0, 0, 0, 3 + 2 * kBlockRegisters, 1, 4, 2 * kBlockRegisters};
        std::array<std::uint8_t, kRequestSize> request;
        for (int open = kClients; open > 0;) {
            ::poll(sockets.data(), sockets.size(), -1);
            for (pollfd& socket : sockets) {
                if (socket.fd < 0 || !(socket.revents & (POLLIN | POLLHUP)))
                    continue;
                if (!ReadWhole(socket.fd, request.data(), request.size())) {
                    CloseLoopback(socket.fd);
                    socket.fd = -1;
                    --open;
                    continue;
                }
                answer[0] = request[0];
                answer[1] = request[1];
                ::send(socket.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                ++answers;
            }
        }
        cpu = ThreadCpuSeconds() - before;
    });
}

void PrintTimes(const char* what, const Seen& seen) {
    std::printf("  %s: %zu answers, %ld refused, median %.0f us, p99 %.0f us, at most %.1f ms; %ld of %lld client "
                "seconds late\n",
                what, seen.seconds.size(), seen.refused, Percentile(seen.seconds, 0.5) * 1e6,
                Percentile(seen.seconds, 0.99) * 1e6, Percentile(seen.seconds, 1.0) * 1e3, seen.passesLate,
                static_cast<long long>(kClients * kRun.count()));
}

} // namespace

void BenchModbus() {
    std::printf("korrin-bridge serving %d units at 1 s over Modbus TCP to %d clients, each reading every block once a "
                "second\n",
                kUnits, kClients);
    SimulatorProcess units({"--units", std::to_string(kUnits), "--rate", "25"});
    TemporaryFolder folder;
    std::string config = "ledger = \"" + folder.Path() +
                         "/ledger.sqlite\"\nmetrics_listen = \"127.0.0.1:0\"\n[modbus]\nlisten = \"127.0.0.1:0\"\n";
    for (int i = 0; i < kUnits; ++i)
        config += "[[unit]]\naddress = \"127.0.0.1:" + std::to_string(std::stoi(units.Port()) + i) +
                  "\"\nmodbus_block = " + std::to_string(i + 1) + "\n";
    ServerProcess bridge({KORRIN_BRIDGE_PATH, "--config", folder.Write("bridge.toml", config)});
    const auto metrics = static_cast<unsigned short>(std::stoi(bridge.Port()));
    std::this_thread::sleep_for(kWarmUp); // every unit taken over
    std::smatch match;
    const std::string printed = bridge.Printed();
    if (!std::regex_search(printed, match, std::regex("Modbus TCP on 127\\.0\\.0\\.1:([0-9]+)")))
        throw std::runtime_error("the bridge does not say where it serves Modbus");
    const auto modbus = static_cast<std::uint16_t>(std::stoi(match[1]));

    // The bridge's own readings alone, for as long as the clients will read.
    double cpu = CpuSecondsOf(bridge.Pid());
    std::this_thread::sleep_for(kRun);
    const double readingOnly = CpuSecondsOf(bridge.Pid()) - cpu;

    const double lateBefore = SumOf(metrics, "korrin_late_readings_total");
    const double readingsBefore = SumOf(metrics, "korrin_readings_total");
    cpu = CpuSecondsOf(bridge.Pid());
    const Seen served = ReadEverySecond(modbus);
    const double serving = CpuSecondsOf(bridge.Pid()) - cpu;
    const double late = SumOf(metrics, "korrin_late_readings_total") - lateBefore;
    const double readings = SumOf(metrics, "korrin_readings_total") - readingsBefore;
    const double peak = PeakMegabytesOf(bridge.Pid());
    bridge.Stop();

    std::uint16_t barePort = 0;
    const LoopbackSocket listener = ListenOnLoopback(barePort, kClients);
    double bareCpu = 0;
    long bareAnswers = 0;
    std::thread bare = BareReplyLoop(listener, bareCpu, bareAnswers);
    const Seen bareSeen = ReadEverySecond(barePort);
    bare.join();
    CloseLoopback(listener);

    const double perAnswer = (serving - readingOnly) / static_cast<double>(served.seconds.size());
    const double barePerAnswer = bareCpu / static_cast<double>(std::max(bareAnswers, 1L));
    PrintTimes("the bridge", served);
    std::printf("  meanwhile %.0f readings, late readings %.0f; peak memory %.1f MB\n", readings, late, peak);
    PrintTimes("a bare reply loop", bareSeen);
    std::printf("  CPU per answer: the bridge %.1f us (%.1f s serving and reading less %.1f s reading alone), the bare "
                "loop %.1f us: %.1f x\n",
                perAnswer * 1e6, serving, readingOnly, barePerAnswer * 1e6, perAnswer / barePerAnswer);
}
