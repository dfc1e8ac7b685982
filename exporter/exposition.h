// The Prometheus text format (version 0.0.4): a probed unit's state, and the
// exporter's own counters.
#pragma once

#include "exporter/unit_reading.h"
#include "net/prometheus_text.h"

#include <array>
#include <cstdint>
#include <string>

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
