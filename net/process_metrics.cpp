#include "net/process_metrics.h"

#include <chrono>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#endif

namespace {

// Taken as static objects are made, before main: the process's start to a
// millisecond or so, without reading the kernel's clock ticks since boot.
const double kStarted =
    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

} // namespace

std::optional<ProcessMetrics> ReadProcessMetrics() {
#ifdef _WIN32
    return std::nullopt;
#else
    ProcessMetrics metrics;
    metrics.startTimeSeconds = kStarted;
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0)
        metrics.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // statm: the whole size and the resident part, in pages.
    double pages = 0, residentPages = 0;
    if (std::ifstream statm("/proc/self/statm"); statm >> pages >> residentPages) {
        const double pageBytes = static_cast<double>(::sysconf(_SC_PAGESIZE));
        metrics.virtualBytes = pages * pageBytes;
        metrics.residentBytes = residentPages * pageBytes;
    }
    std::error_code error;
    for (std::filesystem::directory_iterator fd("/proc/self/fd", error), end; !error && fd != end;
         fd.increment(error))
        ++metrics.openDescriptors;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        metrics.maxDescriptors = static_cast<double>(limit.rlim_cur);
    return metrics;
#endif
}
