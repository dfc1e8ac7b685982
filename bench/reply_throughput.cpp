// How fast the console takes in a stream of replies, against a loop that only
// reads the same stream one byte per recv call: the limit of a receiver that
// reads a byte at a time.
#include "bench/benchmarks.h"
#include "bench/hand_over.h"
#include "bench/connected_console.h"
#include "bench/statistics.h"
#include "resources/resource_ids.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr int kRounds = 5;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The console handles every reply in full; the last one, a count, shows in
// field 1019 only after all before it have been handled.
double ConsoleSeconds(const Bytes& stream, unsigned lastCount, const Bytes& identification) {
    ScriptedUnit scripted;
    auto console = std::make_unique<ConsoleDriver>();
    int unit = ConnectAndIdentify(*console, scripted, identification);
    // The requests the replies give rise to are taken in and dropped until
    // the console closes.
    std::thread drain([unit] { DrainUntilClosed(unit); });
    Clock::time_point start = Clock::now();
    std::thread sender([&] { SendAll(unit, stream); });
    Clock::time_point end = RunUntilPainted(console->Field(IDC_COUNT), CountText(lastCount));
    sender.join();
    console.reset();
    drain.join();
    return Seconds(end - start);
}

double PlainLoopSeconds(const Bytes& stream) {
    std::uint16_t port = 0;
    int listener = ListenOnLoopback(port);
    int reader = ConnectToLoopback(port);
    int unit = AcceptOne(listener);
    Clock::time_point start = Clock::now();
    std::thread sender([&] { SendAll(unit, stream); });
    std::thread receiver([&] {
        std::uint8_t byte;
        for (std::size_t i = 0; i < stream.size(); ++i)
            ReadBytewise(reader, &byte, 1);
    });
    receiver.join();
    Clock::time_point end = Clock::now();
    sender.join();
    ::close(unit);
    ::close(reader);
    ::close(listener);
    return Seconds(end - start);
}

void Report(const char* what, int replies, const Bytes& stream, unsigned lastCount, const Bytes& identification) {
    std::vector<double> console, plain;
    for (int round = 0; round < kRounds; ++round) {
        console.push_back(replies / ConsoleSeconds(stream, lastCount, identification));
        plain.push_back(replies / PlainLoopSeconds(stream));
    }
    double consoleRate = Percentile(console, 0.5), plainRate = Percentile(plain, 0.5);
    std::printf("  %-34s %10.0f /s  plain loop %10.0f /s  ratio %5.1f%%\n", what, consoleRate, plainRate,
                100 * consoleRate / plainRate);
}

} // namespace

void BenchReplyThroughput() {
    std::printf("Reply throughput (median of %d rounds, offscreen platform)\n", kRounds);

    constexpr int kCounts = 20000;
    Bytes counts;
    for (unsigned i = 1; i <= kCounts; ++i) {
        Bytes reply = CountReply(i);
        counts.insert(counts.end(), reply.begin(), reply.end());
    }
    Report("count replies (F5 + 4 digits)", kCounts, counts, kCounts, {0x0E, 0x03});

    // A KV-15 whose five inputs all change with every reply; a count at the
    // end marks that all of them have been handled.
    constexpr int kIdentifications = 5000;
    Bytes identifications;
    for (int i = 0; i < kIdentifications; ++i) {
        Bytes reply = i % 2 == 0 ? Bytes{0xDF, 0x0F} : Bytes{0x5F, 0x00};
        identifications.insert(identifications.end(), reply.begin(), reply.end());
    }
    Bytes end = CountReply(kIdentifications);
    identifications.insert(identifications.end(), end.begin(), end.end());
    Report("identification, 5 lamps changing", kIdentifications, identifications, kIdentifications, {0x5F, 0x00});
    ReportHandOver();
}
