// The process's own health as every Prometheus exporter reports it, for the
// standard process_* series of every /metrics of ours.
#pragma once

#include <optional>

struct ProcessMetrics {
    double cpuSeconds = 0;       // user and system time
    double residentBytes = 0;
    double virtualBytes = 0;
    double startTimeSeconds = 0; // since the Unix epoch
    double openDescriptors = 0;
    double maxDescriptors = 0;
};

// Nothing where the system does not tell (Windows: the series are left out).
std::optional<ProcessMetrics> ReadProcessMetrics();
