// From the press of 1018 "Receive " to field 1019 showing the new count,
// against a unit that answers at once; beside it the plain loopback round
// trip of the same bytes.
#include "bench/benchmarks.h"
#include "bench/connected_console.h"
#include "bench/statistics.h"
#include "resources/resource_ids.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr int kWarmUp = 100;
constexpr int kSamples = 2000;

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Answers every count inquiry at once with the next count; other requests
// get no answer.
std::thread AnsweringUnit(int unit) {
    return std::thread([unit] {
        unsigned count = 0;
        for (Bytes request = ReadRequest(unit); !request.empty(); request = ReadRequest(unit))
            if (request == Bytes{0xF5, 0x04})
                SendAll(unit, CountReply(++count));
    });
}

std::vector<double> ConsoleLatencies() {
    ScriptedUnit scripted;
    auto console = std::make_unique<ConsoleDriver>();
    int unit = ConnectAndIdentify(*console, scripted, {0x0E, 0x03});
    std::thread answering = AnsweringUnit(unit);
    QLineEdit* field = console->Field(IDC_COUNT);
    std::vector<double> latencies;
    for (unsigned i = 1; i <= kWarmUp + kSamples; ++i) {
        Clock::time_point press = Clock::now();
        console->Click(IDC_COUNT_RECEIVE);
        Clock::time_point shown = RunUntilPainted(field, CountText(i));
        if (i > kWarmUp)
            latencies.push_back(Milliseconds(shown - press));
    }
    console.reset(); // the unit's loop ends when the console closes
    answering.join();
    return latencies;
}

std::vector<double> PlainRoundTrips() {
    std::uint16_t port = 0;
    int listener = ListenOnLoopback(port);
    int client = ConnectToLoopback(port);
    int unit = AcceptOne(listener);
    std::thread answering = AnsweringUnit(unit);
    const Bytes request = {0xF5, 0x04};
    std::vector<double> roundTrips;
    std::uint8_t reply[5];
    for (int i = 1; i <= kWarmUp + kSamples; ++i) {
        Clock::time_point sent = Clock::now();
        SendAll(client, request);
        ReadBytewise(client, reply, sizeof reply);
        if (i > kWarmUp)
            roundTrips.push_back(Milliseconds(Clock::now() - sent));
    }
    ::close(client);
    answering.join();
    ::close(unit);
    ::close(listener);
    return roundTrips;
}

} // namespace

void BenchLatency() {
    std::printf("Request-to-screen latency (%d presses, offscreen platform)\n", kSamples);
    std::vector<double> console = ConsoleLatencies();
    std::vector<double> plain = PlainRoundTrips();
    for (double share : {0.5, 0.99}) {
        double c = Percentile(console, share), p = Percentile(plain, share);
        std::printf("  %-4s  press to paint %7.3f ms  plain round trip %7.3f ms  difference %7.3f ms  ratio %5.1f\n",
                    share == 0.5 ? "p50" : "p99", c, p, c - p, c / p);
    }
}
