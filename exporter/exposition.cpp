/*
 * Turns a unit's reading, or the exporter's own counters, into Prometheus text. Both functions
 * work the same way: they fill a local Exposition family by family, each header ahead of its
 * samples, and hand the text out at the end. A successful /probe gets UnitExposition, built from
 * that one reading, with nothing kept between calls; /metrics gets ExporterExposition. The two are
 * tied to ExporterCounters by position: its arrays are indexed by the bucket bounds and failure
 * names here, so the tables and the header must change together.
 */
#include "exporter/exposition.h"

#include "net/http_server.h"
#include "protocol/reply_decoding.h"
#include "protocol/unit_models.h"


namespace {

// Upper bounds in seconds, in ascending order; a bound's index is also its slot in
// ExporterCounters::durationBuckets.
constexpr double kDurationBuckets[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};
// The header writes the array's size as a plain 10, so adding or removing a bound here fails to
// build until the header follows.
static_assert(std::size(kDurationBuckets) == std::tuple_size_v<decltype(ExporterCounters::durationBuckets)>);

// The measurement modes, as a state set: a series each, 1 for the unit's.
constexpr struct {
    const char* name;
    // Compared with whether the unit's time setting is kStartStopTime; the row that agrees gets 1.
    bool startStop;
} kMeasurementModes[] = {{"gate", false}, {"start_stop", true}};

// Indexed by ProbeFailure, so the names stand in the enum's order: Forbidden is 1 and gives
// "forbidden". The names are label values that queries and alerts may match on.
constexpr const char* kFailureNames[] = {"bad_target", "forbidden", "unreachable", "timeout", "bad_reply"};
// This checks the number of names, not their order: two reasons swapped in the enum would still
// build and be counted under each other's label.
static_assert(std::size(kFailureNames) == static_cast<int>(ProbeFailure::Count));

} // namespace

// Families for what the reading lacks are left out whole rather than written as 0, so a query can
// tell "off" from "this unit has no such thing". probeSeconds is the asking probe's own duration,
// which differs between probes that shared one conversation.
std::string UnitExposition(const UnitReading& reading, double probeSeconds) {
    Exposition out;
    // The model is an index into the table and is not checked here; the reading must carry a valid
    // one.
    const UnitModel& model = UnitModelTable[reading.model];
    out.Family("korrin_unit_info", "gauge", "The unit's model name and unit ID (0 to F); the value is always 1.");
    out.Sample(std::string("korrin_unit_info{model=\"") + LabelValue(model.name) + "\",unit_id=\"" +
                   UnitIdDigit(reading.unitId) + "\"}",
               1);
    out.Family("korrin_digital_input", "gauge", "Whether the digital input is on (1) or off (0).");
    // Channels are numbered from 1 in the labels: inputs[0] becomes DI1. Outputs below follow the
    // same rule.
    for (std::size_t i = 0; i < reading.inputs.size(); ++i)
        out.Sample("korrin_digital_input" + Label("input", "DI" + std::to_string(i + 1)), reading.inputs[i]);
    if (!reading.outputs.empty()) {
        out.Family("korrin_digital_output", "gauge", "Whether the digital output is on (1) or off (0).");
        for (std::size_t j = 0; j < reading.outputs.size(); ++j)
            out.Sample("korrin_digital_output" + Label("output", "DO" + std::to_string(j + 1)), reading.outputs[j]);
    }
    // Tests whether the setting was read, not whether it is on: a pulse mode that is off still
    // gives a sample of 0.
    if (reading.pulseModeOn) {
        out.Family("korrin_pulse_mode", "gauge", "Whether the unit counts pulses: pulse mode on (1) or off (0).");
        out.Sample("korrin_pulse_mode", *reading.pulseModeOn);
    }
    if (reading.measurementTime) {
        out.Family("korrin_measurement_time_seconds", "gauge",
                   "The gate time in seconds that korrin_pulses counts over (0.1, 1 or 10); 0 for start-stop measurement, where it is a running total.");
        // measurementTime is a setting's index, not a duration; the table turns it into seconds.
        out.Sample("korrin_measurement_time_seconds", kGateSecondsOfTime[*reading.measurementTime]);
        out.Family("korrin_measurement_mode", "gauge",
                   "The unit's measurement mode, 1 for the one set and 0 for the other: gate, where korrin_pulses "
                   "counts over each gate time, or start_stop, where it is a running total.");
        // Exactly one of the two series is 1. With the time at kStartStopTime, gate compares false
        // with true and gives 0, start_stop true with true and gives 1; with another time the two
        // change places.
        for (const auto& mode : kMeasurementModes)
            out.Sample("korrin_measurement_mode" + Label("mode", mode.name),
                       mode.startStop == (*reading.measurementTime == kStartStopTime));
    }
    if (reading.continuousRunning) {
        out.Family("korrin_continuous_measurement", "gauge",
                   "Whether start-stop measurement is running (1) or stopped (0).");
        out.Sample("korrin_continuous_measurement", *reading.continuousRunning);
    }
    if (reading.count) {
        // After an overflow the count is no usable number, so the series is dropped and the
        // overflow flag below explains the gap.
        if (!reading.count->overflow) {
            out.Family("korrin_pulses", "gauge",
                       "Pulses counted: in the last whole gate time, or since start-stop measurement "
                       "was started (see korrin_measurement_time_seconds).");
            out.Sample("korrin_pulses", reading.count->count);
        }
        out.Family("korrin_pulse_overflow", "gauge",
                   "Whether the count went past 65535 (1): korrin_pulses is then absent; 0 otherwise.");
        out.Sample("korrin_pulse_overflow", reading.count->overflow);
    }
    out.Family("korrin_probe_duration_seconds", "gauge", "How long the probe of this unit took.");
    out.Sample("korrin_probe_duration_seconds", probeSeconds);
    return std::move(out).Text();
}

// Buckets are cumulative as stored: a duration is added to each bucket whose bound it does not
// exceed. 0.3 s raises those of 0.5, 1, 2.5 and 5; exactly 0.25 s counts in the 0.25 bucket too.
void ExporterCounters::AddDuration(double seconds) {
    for (std::size_t i = 0; i < std::size(kDurationBuckets); ++i)
        if (seconds <= kDurationBuckets[i])
            ++durationBuckets[i];
    // Counted whatever the bounds: 7 s falls in no bucket and shows up here and in the sum alone.
    ++durationCount;
    durationSum += seconds;
}

std::string ExporterExposition(const ExporterCounters& counters, const HttpCounters& http) {
    Exposition out;
    out.Family("korrin_exporter_build_info", "gauge", "The exporter's version.");
    out.Sample("korrin_exporter_build_info" + Label("version", KORRIN_VERSION), 1);
    out.Family("korrin_exporter_probes_total", "counter", "Probes asked for, on /probe.");
    out.Sample("korrin_exporter_probes_total", static_cast<double>(counters.probes));
    out.Family("korrin_exporter_probe_failures_total", "counter", "Probes that gave no reading, by reason.");
    // Reasons that have not occurred are written too, as 0, so that each series exists before its
    // first failure and a rate over it sees the step from 0 to 1. Count ends the loop and has no
    // name.
    for (int reason = 0; reason < static_cast<int>(ProbeFailure::Count); ++reason)
        out.Sample("korrin_exporter_probe_failures_total" + Label("reason", kFailureNames[reason]),
                   static_cast<double>(counters.failures[static_cast<std::size_t>(reason)]));
    out.Family("korrin_exporter_probe_duration_seconds", "histogram", "How long conversations with units took, whatever came of them.");
    // The stored buckets are already cumulative and go out as they are; adding them up here would
    // count durations twice.
    for (std::size_t i = 0; i < std::size(kDurationBuckets); ++i)
        out.Sample("korrin_exporter_probe_duration_seconds_bucket" + Label("le", Number(kDurationBuckets[i])),
                   static_cast<double>(counters.durationBuckets[i]));
    // The +Inf bucket has to equal _count in a histogram, so both are written from durationCount.
    out.Sample("korrin_exporter_probe_duration_seconds_bucket{le=\"+Inf\"}", static_cast<double>(counters.durationCount));
    out.Sample("korrin_exporter_probe_duration_seconds_sum", counters.durationSum);
    // Can be lower than korrin_exporter_probes_total: probes that share a conversation add one
    // duration between them, and a probe turned down before it reaches a unit adds none.
    out.Sample("korrin_exporter_probe_duration_seconds_count", static_cast<double>(counters.durationCount));
    out.Family("korrin_exporter_probes_in_flight", "gauge", "Conversations with units under way.");
    out.Sample("korrin_exporter_probes_in_flight", counters.inFlight);
    out.Family("korrin_exporter_http_connections", "gauge", "Open HTTP connections.");
    out.Sample("korrin_exporter_http_connections", http.clients);
    out.Family("korrin_exporter_http_connections_closed_for_room_total", "counter",
               "Idle or slow HTTP connections closed to make room for a new one.");
    out.Sample("korrin_exporter_http_connections_closed_for_room_total", static_cast<double>(http.closedForRoom));
    out.Family("korrin_exporter_http_connections_refused_total", "counter",
               "HTTP connections closed at once because as many as the exporter takes were open, each with a "
               "request under way.");
    out.Sample("korrin_exporter_http_connections_refused_total", static_cast<double>(http.refusedClients));
    out.ProcessSeries();
    return std::move(out).Text();
}
