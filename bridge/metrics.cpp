/*
 * Writes the /metrics page from the bridge's state as it stands, afresh for each request. A family
 * is declared first and its samples follow, since the Prometheus text format keeps a family's
 * lines together. Families with one plain value per unit go through Series, which walks the units
 * and hands each one's run and shown figures to a small function that picks the value; those with
 * labels of their own are written out by hand. MQTT's and the fleet's appear only when the bridge
 * has such a link.
 */
#include "bridge/metrics.h"

#include "bridge/wall_time.h"
#include "net/prometheus_text.h"

namespace {

// Leaves the brace open after the name label, so that a caller can add labels of its own; each
// caller must close it with "}".
std::string Labels(const UnitRun& unit) {
    return "{unit=\"" + LabelValue(unit.settings.address.Text()) + "\",name=\"" + LabelValue(unit.settings.name) + "\"";
}

// One family, a sample for each unit that has it.
template <typename Value>
void Series(Exposition& out, const Bridge& bridge, const char* name, const char* type, const char* help,
            bool exactOnly, Value value) {
    // The family is declared even if no unit has a sample in it, as when exactOnly is set and none
    // is counted exactly. name must come without labels, since each sample adds its own.
    out.Family(name, type, help);
    for (const auto& unit : bridge.units)
        if (!exactOnly || unit->settings.counting == Counting::Exact)
            out.Sample(name + Labels(*unit) + "}", value(*unit, Shown(bridge, *unit)));
}

} // namespace

std::string BridgeExposition(const Bridge& bridge) {
    Exposition out;
    out.Family("korrin_bridge_build_info", "gauge", "The bridge's version.");
    out.Sample("korrin_bridge_build_info" + Label("version", KORRIN_VERSION), 1);
    // Prometheus values are doubles, which hold whole pulses exactly up to 2^53, about 9.0 ×
    // 10^15.
    Series(out, bridge, "korrin_pulses_total", "counter",
           "Pulses the unit counted since the bridge took it over, each once, as the ledger holds them on disk.", true,
           [](const UnitRun&, const Committed& shown) { return static_cast<double>(shown.record.total); });
    // Written out rather than through Series for its two further labels; units not counted exactly
    // have no ledger total to reckon a reading from.
    out.Family("korrin_meter_reading", "gauge",
               "The meter's reading: its reading at the take-over plus the pulses since, over the pulses per unit.");
    for (const auto& unit : bridge.units) {
        const UnitSettings& s = unit->settings;
        if (s.counting == Counting::Exact)
            out.Sample("korrin_meter_reading" + Labels(*unit) + ",meter=\"" + s.meter + "\",unit_of_measurement=\"" +
                           LabelValue(s.unitOfMeasurement) + "\"}",
                       MeterReading(s, Shown(bridge, *unit).record.total));
    }
    Series(out, bridge, "korrin_pulse_gaps_total", "counter",
           "Spans in which pulses went uncounted or may have (restarts, overflows, changes by others).", true,
           [](const UnitRun&, const Committed& shown) { return static_cast<double>(shown.gaps.gaps); });
    Series(out, bridge, "korrin_uncounted_seconds_total", "counter", "The length of the gaps, in seconds.", true,
           [](const UnitRun&, const Committed& shown) { return shown.gaps.seconds; });
    Series(out, bridge, "korrin_uncounted_pulses_estimated_total", "counter",
           "The pulses the gaps are estimated to have held, from the rate before them.", true,
           [](const UnitRun&, const Committed& shown) { return shown.gaps.estimate; });
    // A gauge in spite of its name's ending, for it falls back to 0 when the holding ends.
    if (bridge.mqtt)
        Series(out, bridge, "korrin_mqtt_held_total", "gauge",
               "The broker's total from before while it is above the ledger's and MQTT's total is held there, "
               "until the ledger's passes it; 0 otherwise.",
               true, [](const UnitRun& unit, const Committed&) {
                   return unit.mqtt.heldAtBrokerTotal ? static_cast<double>(unit.mqtt.brokerTotal) : 0.0;
               });
    // exactOnly is false from here on, so the units not counted exactly have samples as well.
    Series(out, bridge, "korrin_pulse_rate", "gauge", "Pulses per second over the last readings.", false,
           [](const UnitRun& unit, const Committed& shown) { return ShownRate(unit, shown); });
    Series(out, bridge, "korrin_up", "gauge", "Whether the last reading of the unit succeeded (1) or not (0).", false,
           [](const UnitRun& unit, const Committed&) { return unit.health.up ? 1.0 : 0.0; });
    // Run takes no health from the ledger, so this count starts again with the bridge; Prometheus'
    // rate() reads the fall as a counter reset.
    Series(out, bridge, "korrin_readings_total", "counter", "Readings that succeeded.", false,
           [](const UnitRun& unit, const Committed&) { return static_cast<double>(unit.health.readings); });
    Series(out, bridge, "korrin_reading_duration_seconds", "gauge", "How long the last reading took.", false,
           [](const UnitRun& unit, const Committed&) { return unit.health.readingSeconds; });
    Series(out, bridge, "korrin_reading_lateness_seconds", "gauge",
           "How long after its tick the last reading began.", false,
           [](const UnitRun& unit, const Committed&) { return unit.health.lateness; });
    Series(out, bridge, "korrin_late_readings_total", "counter",
           "Ticks skipped because the reading before was still under way.", false,
           [](const UnitRun& unit, const Committed&) { return static_cast<double>(unit.health.lateReadings); });
    if (bridge.mqtt) {
        out.Family("korrin_mqtt_up", "gauge", "Whether the bridge is connected to its MQTT broker (1) or not (0).");
        out.Sample("korrin_mqtt_up", bridge.mqtt->Connected() ? 1 : 0);
        out.Family("korrin_mqtt_problem_info", "gauge",
                   "Why the broker is not reached, in the words the log last gave; no sample while it is.");
        // No words, no sample: the series' presence is itself the signal, and new words make a new
        // series, the label being part of its identity.
        if (!bridge.mqtt->ProblemNow().empty())
            out.Sample("korrin_mqtt_problem_info" + Label("problem", bridge.mqtt->ProblemNow()), 1);
        out.Family("korrin_mqtt_clash_info", "gauge",
                   "Another client found on the broker with the bridge's identity, in the log's words; "
                   "no sample while none has been since the start.");
        if (!bridge.mqtt->ClashNow().empty())
            out.Sample("korrin_mqtt_clash_info" + Label("clash", bridge.mqtt->ClashNow()), 1);
    }
    if (bridge.fleet) {
        const FleetShipping& fleet = *bridge.fleet;
        out.Family("korrin_fleet_up", "gauge",
                   "Whether the last shipment to the fleet's database committed (1) or not (0).");
        out.Sample("korrin_fleet_up", fleet.up ? 1 : 0);
        out.Family("korrin_fleet_backlog_rows", "gauge",
                   "Rows of closed minutes and gaps in the ledger that the fleet's database has not got yet.");
        out.Sample("korrin_fleet_backlog_rows", static_cast<double>(fleet.backlogRows));
        out.Family("korrin_fleet_backlog_seconds", "gauge", "How old the oldest of those rows is; 0 without any.");
        // Reckoned at each request, so it grows between shipments too: with the oldest row from
        // 1000 and now 1090 it is 90. max keeps it at 0 should the wall clock be set back behind
        // that row.
        out.Sample("korrin_fleet_backlog_seconds",
                   fleet.backlogSince ? std::max(0.0, WallNow() - *fleet.backlogSince) : 0);
        out.Family("korrin_fleet_problem_info", "gauge",
                   "Why the last shipment did not commit, in the words the log gave; no sample while it did.");
        // Both are tested: words may remain from before a shipment that worked, and before the
        // first one there may be none yet.
        if (!fleet.up && !fleet.problem.empty())
            out.Sample("korrin_fleet_problem_info" + Label("problem", fleet.problem), 1);
        out.Family("korrin_fleet_conflict_info", "gauge",
                   "A unit whose rows in the fleet's database differ from the ledger's, so that none more of it is "
                   "shipped; in the log's words.");
        for (const auto& [unit, words] : fleet.conflicts)
            out.Sample("korrin_fleet_conflict_info{unit=\"" + LabelValue(unit) + "\",conflict=\"" + LabelValue(words) +
                           "\"}",
                       1);
        out.Family("korrin_fleet_owner_info", "gauge",
                   "A unit another bridge of the fleet owns, named as owner: this bridge does not read it, and asks "
                   "again at each shipment.");
        // An empty owning.other means that no other bridge is named as owner, and such a unit gets
        // no sample; the family may thus have its heading alone.
        for (const auto& unit : bridge.units)
            if (!unit->owning.other.empty())
                out.Sample("korrin_fleet_owner_info" + Labels(*unit) + ",owner=\"" + LabelValue(unit->owning.other) +
                               "\"}",
                           1);
    }
    out.ProcessSeries();
    return out.Text();
}
