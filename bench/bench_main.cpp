// Runs the benchmarks and prints the report; with names as arguments, only
// those benchmarks (throughput, latency, idle, startup, cli, bridge, prune, exporter, modbus, fleet), as for profiling one. The console's own windows live
// in this process on Qt's offscreen platform; the start-up benchmark starts
// programs on the X display given by DISPLAY.
#include "bench/benchmarks.h"
#include "platform/platform_runtime.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sched.h>
#include <string_view>
#include <sys/utsname.h>
#include <thread>

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication* application = platform::CreateApplication(argc, argv);
    utsname system{};
    uname(&system);
    // Run under taskset, the benchmark and every process it starts share
    // fewer cores than the machine has: both counts are told.
    cpu_set_t usable;
    CPU_ZERO(&usable);
    sched_getaffinity(0, sizeof usable, &usable);
    std::printf("korrin benchmarks on %s %s, %u hardware threads, %d of them usable\n\n", system.sysname,
                system.release, std::thread::hardware_concurrency(), CPU_COUNT(&usable));
    int result = 0;
    const struct {
        const char* name;
        void (*run)();
    } benchmarks[] = {
        {"throughput", BenchReplyThroughput},
        {"latency", BenchLatency},
        {"idle", BenchIdleCost},
        {"startup", BenchStartUp},
        {"cli", BenchCliPolling},
        {"bridge", BenchBridge},
        {"prune", BenchPrune},
        {"exporter", BenchExporter},
        {"modbus", BenchModbus},
        {"fleet", BenchFleet},
    };
    try {
        for (const auto& benchmark : benchmarks)
            if (argc == 1 || std::find(argv + 1, argv + argc, std::string_view(benchmark.name)) != argv + argc)
                benchmark.run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
        result = 1;
    }
    return platform::EndApplication(application, result);
}
