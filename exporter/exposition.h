// The Prometheus text format (version 0.0.4): a probed unit's state, and the
// exporter's own counters.
#pragma once

#include "exporter/unit_reading.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

// A label's value as the format writes it between its double quotes. Inline,
// so that the exporter's tests, which run it as a process and link none of
// it, can check it too.
inline std::string LabelValue(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '"': escaped += "\\\""; break;
        case '\n': escaped += "\\n"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string UnitExposition(const UnitReading& reading, double probeSeconds);

// Why a probe did not give a reading, as /metrics counts it.
enum class ProbeFailure { BadTarget, Forbidden, Unreachable, TimedOut, BadReply, Count };

struct ExporterCounters {
    std::uint64_t probes = 0; // every /probe request
    std::array<std::uint64_t, static_cast<int>(ProbeFailure::Count)> failures{};
    // Probe durations as a histogram over kDurationBuckets, cumulative.
    std::array<std::uint64_t, 10> durationBuckets{};
    std::uint64_t durationCount = 0;
    double durationSum = 0;
    int inFlight = 0;         // conversations with units under way
    void AddDuration(double seconds);
};

// The HTTP server's counters are the exporter's too.
struct HttpCounters;
std::string ExporterExposition(const ExporterCounters& counters, const HttpCounters& http);
