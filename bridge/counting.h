// What a reading of an exactly counted unit adds to its total, told apart
// from what no reading could see: pure arithmetic over the ledger's record
// and what the unit reports, so that every case is a row of a table test.
#pragma once

#include "protocol/reply_decoding.h"

#include <cstdint>
#include <optional>
#include <string>

// Where the unit's measurement stood when the record was last committed.
enum class Measurement {
    NotTaken,  // the bridge has never set the unit up
    Running,   // counting since the bridge (or someone) started it
    Held,      // stopped by the bridge and its count added; a start follows
    // Left to another bridge of the fleet, its measurement untouched: not
    // read until the fleet's database hands the unit back.
    LetGo,
};

// A unit's line in the ledger.
struct UnitRecord {
    std::int64_t total = 0;   // pulses since the bridge took the unit over
    unsigned rawCount = 0;    // the unit's count when total was last raised
    std::int64_t epoch = 0;   // measurements begun since the take-over
    Measurement measurement = Measurement::NotTaken;
    double readAt = 0;        // when rawCount was read, in seconds since 1970
    double rate = 0;          // pulses per second over the last readings
    // The unit's identification as last read; -1 until it is read.
    int unitId = -1;
    int model = -1;
};

// What the unit reports in one round trip.
struct UnitState {
    bool pulseModeOn = false;
    bool startStop = false;   // the measurement time is START-STOP
    bool running = false;     // the measurement runs
    unsigned count = 0;
    bool overflow = false;    // the count passed 65535 and is lost
    int unitId = -1;
    int model = -1;
};

// Pulses that went uncounted, or may have: from start to end, about
// estimate of them, and why.
struct Gap {
    double start = 0;
    double end = 0;
    double estimate = 0;
    std::string why;
};

// When a reading is made: the wall time, which the ledger keeps, and the
// seconds since the record's reading. Within one process those come from the
// steady clock, as the wall clock may be stepped between two readings; across
// the bridge's restart only the wall times are there.
struct Moment {
    double at = 0;    // seconds since 1970
    double since = 0; // since the record's reading; never below 0
};

struct Reckoning {
    std::int64_t added = 0;     // pulses the unit counted since the record, all of them known
    std::optional<Gap> gap;
    bool setUp = false;         // the unit must be set up and its measurement started anew
    bool newMeasurement = false; // the count belongs to a measurement begun since the record
    bool anotherUnit = false;   // another unit answers at the address: taken over anew
};

// The unit as it must be for exact counting: pulse mode on, START-STOP,
// measuring, a count that has not overflowed.
bool ReadyToCount(const UnitState& state);

// Reckons a reading at now against the record. A count that went on from
// the record's adds the difference and nothing is missing; anything else
// (a count that went down, overflowed, a measurement stopped, pulse mode
// off, a set-up changed) adds what is certain and puts the rest, estimated
// from the rate, on record as a gap that ends now and lasted now.since.
// Another unit at the address is taken over anew: its count before is not
// ours, and the last unit's pulses since the record are a gap.
Reckoning Reckon(const UnitRecord& record, const UnitState& state, Moment now);

// Whether the count went down in what may be the record's measurement: a
// restart, or a bad reply, which asking the count again tells apart.
bool WentDown(const UnitRecord& record, const UnitState& state);

// The record after the reckoning: raised by what was added, at now, and
// counting in the measurement the unit runs unless it must be set up. Its
// rate is learnt from a count that went on, and raised by an overflow to
// the least that could have filled the count.
void Apply(UnitRecord& record, const UnitState& state, const Reckoning& reckoning, Moment now);

// The unit as it holds its count once the bridge has stopped the record's
// measurement.
UnitState Held(const UnitRecord& record, CountReading count);

// The bridge's own stop, at stop: the held count is added and the
// measurement marked held until the bridge starts the next. Nothing is
// missing unless the count overflowed, or is below the record's, which
// belongs to a measurement begun since (WentDown asks it again first).
Reckoning Hold(UnitRecord& record, const UnitState& held, Moment stop);

// A measurement begun at start, counting from 0. The pulses since the
// record's reading are in no count: a gap, when why names one (none for a
// take-over, whose pulses before are not ours).
std::optional<Gap> Begin(UnitRecord& record, Moment start, const char* why);

// A rate unit's rate, read with its measurement time: the gate's count over
// the gate time, or in START-STOP the count's growth since the last
// reading, lastCount, which the first reading has not. A count that went
// down or a span of 0 tells nothing new, and rate stays; an overflowed
// count knows no rate, and it is 0.
double RateUnitRate(double rate, std::optional<unsigned> lastCount, CountReading count, int measurementTime,
                    double since);

// Whether the count must be restarted now, lest it pass 65535 before a
// reading to come: readings come at NextInterval(interval, rate), interval
// being the unit's own.
bool RestartSoon(unsigned count, double rate, double interval);

// The wait until the next reading: the interval, or less when the rate
// would fill the count within a few readings.
double NextInterval(double interval, double rate);
