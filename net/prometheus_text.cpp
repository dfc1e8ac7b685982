#include "net/prometheus_text.h"

#include "net/process_metrics.h"

#include <charconv>
#include <optional>

std::string Number(double value) {
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string Label(const char* name, const std::string& value) {
    return std::string("{") + name + "=\"" + LabelValue(value) + "\"}";
}

void Exposition::ProcessSeries() {
    std::optional<ProcessMetrics> process = ReadProcessMetrics();
    if (!process)
        return;
    const struct {
        const char* name;
        const char* type;
        const char* help;
        double value;
    } series[] = {
        {"process_cpu_seconds_total", "counter", "User and system CPU time spent, in seconds.", process->cpuSeconds},
        {"process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", process->residentBytes},
        {"process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", process->virtualBytes},
        {"process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch, in seconds.",
         process->startTimeSeconds},
        {"process_open_fds", "gauge", "Open file descriptors.", process->openDescriptors},
        {"process_max_fds", "gauge", "The most file descriptors the process may open.", process->maxDescriptors},
    };
    for (const auto& one : series) {
        Family(one.name, one.type, one.help);
        Sample(one.name, one.value);
    }
}
