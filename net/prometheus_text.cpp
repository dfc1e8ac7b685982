#include "net/prometheus_text.h"

#include "net/process_metrics.h"

#include <array>
#include <charconv>
#include <optional>

namespace {

// Room for the shortest text of any double.
using NumberText = std::array<char, 32>;

std::string_view Written(double value, NumberText& text) {
    auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return {text.data(), static_cast<std::size_t>(end - text.data())};
}

} // namespace

std::string Number(double value) {
    NumberText text;
    return std::string(Written(value, text));
}

void Exposition::Sample(std::string_view name, double value) {
    NumberText text;
    text_.append(name).append(" ").append(Written(value, text)).append("\n");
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
