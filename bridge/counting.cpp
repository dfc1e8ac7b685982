#include "bridge/counting.h"

#include "protocol/reply_decoding.h"

#include <algorithm>

namespace {

// The count is restarted once it could pass this within three intervals (the
// next reading, one late, and one more): well before 65535.
constexpr double kRestartBelow = kHighestCount - 1000;
// A reading is made at least this often in pulses: four readings fit
// between restarts at any rate.
constexpr double kMostPulsesPerInterval = kHighestCount / 4.0;

Gap Unseen(const UnitRecord& record, double now, std::int64_t added, const char* why) {
    double seconds = std::max(0.0, now - record.readAt);
    return {record.readAt, now, std::max(0.0, record.rate * seconds - static_cast<double>(added)), why};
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

Reckoning Reckon(const UnitRecord& record, const UnitState& state, double now) {
    Reckoning reckoning;
    const bool taken = record.measurement != Measurement::NotTaken;
    if (!taken || !SameUnit(record, state)) {
        // Pulses before the take-over are not ours: the total begins here.
        reckoning.setUp = !ReadyToCount(state);
        reckoning.anotherUnit = taken;
        if (taken)
            reckoning.gap = Unseen(record, now, 0, "another unit answers at the address");
        return reckoning;
    }
    if (!state.pulseModeOn || !state.startStop) {
        reckoning.gap = Unseen(record, now, 0,
                               !state.pulseModeOn ? "pulse mode was off" : "the measurement time was changed");
        reckoning.setUp = true;
        return reckoning;
    }
    if (state.overflow) {
        reckoning.gap = Unseen(record, now, 0, "the count overflowed");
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
    reckoning.gap = Unseen(record, now, reckoning.added,
                           !wentOn            ? "the measurement was restarted"
                           : !state.running   ? "the measurement was stopped"
                                              : "the measurement was restarted");
    return reckoning;
}

void Apply(UnitRecord& record, const UnitState& state, const Reckoning& reckoning, double now) {
    const double seconds = now - record.readAt;
    if (!reckoning.gap && record.measurement == Measurement::Running && seconds > 0.2)
        record.rate = static_cast<double>(reckoning.added) / seconds;
    record.total += reckoning.added;
    record.rawCount = state.overflow ? 0 : state.count;
    record.readAt = now;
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

bool RestartSoon(unsigned count, double rate, double interval) {
    return count + rate * 3 * interval >= kRestartBelow;
}

double NextInterval(double interval, double rate) {
    return rate * interval > kMostPulsesPerInterval ? kMostPulsesPerInterval / rate : interval;
}
