#include "bridge/counting.h"

#include "protocol/reply_decoding.h"

#include <algorithm>

namespace {

// The count is restarted once it could pass this within three readings (the
// next, one late, and one more): well before 65535.
constexpr double kRestartBelow = kHighestCount - 1000;
// A reading is made at least this often in pulses. A count begun from 0 then
// comes within three readings of kRestartBelow at its fifth reading at the
// soonest: four readings fit between restarts at any rate.
constexpr double kMostPulsesPerInterval = kRestartBelow / 8;
// The rate is learnt over no shorter span: over less, a reply handled late
// would be much of it. Readings come this often only above 160,000 pulses a
// second; such a unit keeps the least rate its last overflow showed.
constexpr double kShortestRateSpan = 0.05;

// What an overflowed count proves: it went on from the record's count past
// 65535.
double PulsesPastTheCount(const UnitRecord& record) { return kHighestCount + 1.0 - record.rawCount; }

Gap Unseen(Moment now, double estimate, const char* why) {
    return {now.at - now.since, now.at, std::max(0.0, estimate), why};
}

// A ledger of the first layout knows no identification: the first reading
// brings it.
bool SameUnit(const UnitRecord& record, const UnitState& state) {
    return record.model < 0 || (record.unitId == state.unitId && record.model == state.model);
}

} // namespace

bool ReadyToCount(const UnitState& state) {
    return state.pulseModeOn && state.startStop && state.running && !state.overflow;
}

Reckoning Reckon(const UnitRecord& record, const UnitState& state, Moment now) {
    Reckoning reckoning;
    const bool taken = record.measurement != Measurement::NotTaken;
    if (!taken || !SameUnit(record, state)) {
        // Pulses before the take-over are not ours: the total begins here.
        reckoning.setUp = !ReadyToCount(state);
        reckoning.anotherUnit = taken;
        if (taken)
            reckoning.gap = Unseen(now, record.rate * now.since, "another unit answers at the address");
        return reckoning;
    }
    if (!state.pulseModeOn || !state.startStop) {
        reckoning.gap = Unseen(now, record.rate * now.since,
                               !state.pulseModeOn ? "pulse mode was off" : "the measurement time was changed");
        reckoning.setUp = true;
        return reckoning;
    }
    if (state.overflow) {
        reckoning.gap = Unseen(now, std::max(record.rate * now.since, PulsesPastTheCount(record)),
                               "the count overflowed");
        reckoning.setUp = true;
        return reckoning;
    }
    // The held count of a measurement the bridge stopped, or any count of one
    // that goes on, is ours from the record's on; a lower count belongs to a
    // measurement begun since, whose pulses all count.
    const bool sameMeasurement = record.measurement == Measurement::Running || !state.running;
    const bool wentOn = sameMeasurement && state.count >= record.rawCount;
    reckoning.added = wentOn ? state.count - record.rawCount : state.count;
    reckoning.newMeasurement = !wentOn;
    reckoning.setUp = !state.running;
    if (wentOn && state.running && record.measurement == Measurement::Running)
        return reckoning;
    reckoning.gap = Unseen(now, record.rate * now.since - static_cast<double>(reckoning.added),
                           !wentOn            ? "the measurement was restarted"
                           : !state.running   ? "the measurement was stopped"
                                              : "the measurement was restarted");
    return reckoning;
}

void Apply(UnitRecord& record, const UnitState& state, const Reckoning& reckoning, Moment now) {
    // An overflow is a gap, and no reading without one may come while the
    // rate stays too low to shorten the wait: the least rate that fills the
    // count in the span is taken instead.
    if (state.overflow && !reckoning.anotherUnit && record.measurement != Measurement::NotTaken && now.since > 0)
        record.rate = std::max(record.rate, PulsesPastTheCount(record) / now.since);
    else if (!reckoning.gap && record.measurement == Measurement::Running && now.since > kShortestRateSpan)
        record.rate = static_cast<double>(reckoning.added) / now.since;
    record.total += reckoning.added;
    record.rawCount = state.overflow ? 0 : state.count;
    record.readAt = now.at;
    if (reckoning.newMeasurement || reckoning.anotherUnit)
        record.epoch += 1;
    record.unitId = state.unitId;
    record.model = state.model;
    if (!reckoning.setUp)
        record.measurement = Measurement::Running;
}

bool WentDown(const UnitRecord& record, const UnitState& state) {
    return record.measurement != Measurement::NotTaken && SameUnit(record, state) && state.pulseModeOn &&
           state.startStop && !state.overflow && state.count < record.rawCount;
}

UnitState Held(const UnitRecord& record, CountReading count) {
    return {true, true, false, count.count, count.overflow, record.unitId, record.model};
}

Reckoning Hold(UnitRecord& record, const UnitState& held, Moment stop) {
    Reckoning reckoning = Reckon(record, held, stop);
    // Stopped by the bridge itself, the count went on from the record's
    // and nothing was missed: no gap, as Reckon would put for a stop.
    if (!held.overflow && held.count >= record.rawCount)
        reckoning = {static_cast<std::int64_t>(held.count - record.rawCount), std::nullopt, true};
    Apply(record, held, reckoning, stop);
    record.measurement = Measurement::Held;
    return reckoning;
}

std::optional<Gap> Begin(UnitRecord& record, Moment start, const char* why) {
    std::optional<Gap> window;
    if (why)
        window = Unseen(start, record.rate * start.since, why);
    record.rawCount = 0;
    record.measurement = Measurement::Running;
    record.epoch += 1;
    record.readAt = start.at;
    return window;
}

double RateUnitRate(double rate, std::optional<unsigned> lastCount, CountReading count, int measurementTime,
                    double since) {
    if (count.overflow)
        return 0;
    if (measurementTime != kStartStopTime)
        return count.count / kGateSecondsOfTime[measurementTime];
    if (lastCount && count.count >= *lastCount && since > 0)
        return (count.count - *lastCount) / since;
    return rate;
}

bool RestartSoon(unsigned count, double rate, double interval) {
    return count + rate * 3 * NextInterval(interval, rate) >= kRestartBelow;
}

double NextInterval(double interval, double rate) {
    return rate * interval > kMostPulsesPerInterval ? kMostPulsesPerInterval / rate : interval;
}
