// What each reading adds to a unit's total and what it puts on record as a
// gap, for every way the unit may be found.
#include "bridge/counting.h"

#include "protocol/reply_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr double kLast = 1000;
constexpr Moment kNow{1010, 10}; // ten seconds after the last reading

// A reading seconds after the record's, by both clocks alike.
Moment After(const UnitRecord& record, double seconds) { return {record.readAt + seconds, seconds}; }

UnitRecord Record(Measurement measurement, unsigned raw, double rate = 10) {
    UnitRecord record;
    record.total = 5000;
    record.rawCount = raw;
    record.measurement = measurement;
    record.readAt = kLast;
    record.rate = rate;
    return record;
}

UnitState Counting(unsigned count) { return {true, true, true, count, false}; }
UnitState Stopped(unsigned count) { return {true, true, false, count, false}; }

TEST(CountingTest, EachCaseAddsWhatIsCertainAndRecordsTheRest) {
    struct Case {
        const char* what;
        UnitRecord record;
        UnitState state;
        std::int64_t added;
        bool gap;
        double estimate; // of the gap, when there is one
        bool setUp;
    } cases[] = {
        {"the count went on", Record(Measurement::Running, 100), Counting(200), 100, false, 0, false},
        {"nothing came", Record(Measurement::Running, 100), Counting(100), 0, false, 0, false},
        {"the count went down: restarted by someone, all since counts", Record(Measurement::Running, 100), Counting(30), 30,
         true, 70, false},
        {"stopped by someone: the held count is ours, the stop a gap", Record(Measurement::Running, 100), Stopped(160), 60,
         true, 40, true},
        {"restarted and stopped by someone", Record(Measurement::Running, 100), Stopped(20), 20, true, 80, true},
        {"overflowed: nothing certain, but at least the pulses that passed 65535", Record(Measurement::Running, 100),
         {true, true, true, 0, true}, 0, true, 65436, true},
        {"overflowed at a rate known to fill it", Record(Measurement::Running, 100, 10000),
         {true, true, true, 0, true}, 0, true, 100000, true},
        {"pulse mode off", Record(Measurement::Running, 100), {false, true, true, 0, false}, 0, true, 100, true},
        {"the measurement time changed to a gate", Record(Measurement::Running, 100), {true, false, true, 25, false}, 0,
         true, 100, true},
        {"the bridge's own stop, found still held", Record(Measurement::Held, 100), Stopped(100), 0, true, 100, true},
        {"the bridge's start went through before its commit", Record(Measurement::Held, 100), Counting(40), 40, true, 60,
         false},
        {"a start that went through, with more pulses than the held count", Record(Measurement::Held, 100),
         Counting(150), 150, true, 0, false},
        {"an estimate never goes below nothing", Record(Measurement::Running, 100, 0), Counting(30), 30, true, 0, false},
    };
    for (const Case& c : cases) {
        Reckoning reckoning = Reckon(c.record, c.state, kNow);
        EXPECT_EQ(reckoning.added, c.added) << c.what;
        ASSERT_EQ(reckoning.gap.has_value(), c.gap) << c.what;
        if (c.gap) {
            EXPECT_DOUBLE_EQ(reckoning.gap->estimate, c.estimate) << c.what;
            EXPECT_EQ(reckoning.gap->start, kLast) << c.what;
            EXPECT_EQ(reckoning.gap->end, kNow.at) << c.what;
            EXPECT_FALSE(reckoning.gap->why.empty()) << c.what;
        }
        EXPECT_EQ(reckoning.setUp, c.setUp) << c.what;
    }
}

TEST(CountingTest, TheFirstReadingTakesTheUnitOverWithoutAddingItsPast) {
    UnitRecord fresh;
    Reckoning counting = Reckon(fresh, Counting(4000), kNow);
    EXPECT_EQ(counting.added, 0);
    EXPECT_FALSE(counting.gap);
    EXPECT_FALSE(counting.setUp) << "a unit already counting in START-STOP is taken as it is";
    Apply(fresh, Counting(4000), counting, kNow);
    EXPECT_EQ(fresh.measurement, Measurement::Running);
    EXPECT_EQ(fresh.rawCount, 4000u);
    EXPECT_EQ(fresh.total, 0);

    for (UnitState state : {Stopped(7), UnitState{false, true, false, 0, false}, UnitState{true, true, true, 0, true}})
        EXPECT_TRUE(Reckon(UnitRecord{}, state, kNow).setUp);
}

TEST(CountingTest, TheTotalNeverGoesDownAndTheRateFollowsTheReadings) {
    UnitRecord record = Record(Measurement::Running, 100, 0);
    std::int64_t before = record.total;
    for (UnitState state : {Counting(300), Counting(50), Stopped(10), UnitState{true, true, true, 0, true}}) {
        Reckoning reckoning = Reckon(record, state, After(record, 10));
        Apply(record, state, reckoning, After(record, 10));
        EXPECT_GE(record.total, before);
        before = record.total;
    }
    UnitRecord steady = Record(Measurement::Running, 100, 0);
    Apply(steady, Counting(300), Reckon(steady, Counting(300), kNow), kNow);
    EXPECT_DOUBLE_EQ(steady.rate, 20);
}

// A start the bridge sent but had not committed is found running: its
// pulses count once, and the readings after it go on from there.
TEST(CountingTest, AMeasurementFoundRunningIsFollowedFromThen) {
    UnitRecord record = Record(Measurement::Held, 60000);
    const std::int64_t held = record.total;
    for (unsigned count : {40u, 90u, 150u}) {
        UnitState state = Counting(count);
        Reckoning reckoning = Reckon(record, state, After(record, 1));
        Apply(record, state, reckoning, After(record, 1));
    }
    EXPECT_EQ(record.total, held + 150);
    EXPECT_EQ(record.measurement, Measurement::Running);
    EXPECT_EQ(record.epoch, 1) << "one new measurement";
}

UnitRecord Identified(UnitRecord record, int unitId, int model) {
    record.unitId = unitId;
    record.model = model;
    return record;
}
UnitState Answering(UnitState state, int unitId, int model) {
    state.unitId = unitId;
    state.model = model;
    return state;
}

// Another unit at the address is taken over anew, whatever its count: none
// of it is ours, and the last unit's pulses since the record are a gap.
TEST(CountingTest, AnotherUnitAtTheAddressIsTakenOverAnew) {
    const UnitRecord record = Identified(Record(Measurement::Running, 100), 1, 0);
    struct Case {
        const char* what;
        UnitRecord record;
        UnitState state;
        bool another;
        std::int64_t added;
        bool setUp;
    } cases[] = {
        {"the same unit", record, Answering(Counting(200), 1, 0), false, 100, false},
        {"another unit ID, its count above the last", record, Answering(Counting(4000), 2, 0), true, 0, false},
        {"another unit ID, its count below the last", record, Answering(Counting(30), 2, 0), true, 0, false},
        {"another model of the same ID", record, Answering(Counting(200), 1, 6), true, 0, false},
        {"another unit, not set up", record, Answering(Stopped(0), 2, 0), true, 0, true},
        {"a record from before identifications were kept", Record(Measurement::Running, 100),
         Answering(Counting(200), 2, 0), false, 100, false},
    };
    for (const Case& c : cases) {
        Reckoning reckoning = Reckon(c.record, c.state, kNow);
        EXPECT_EQ(reckoning.anotherUnit, c.another) << c.what;
        EXPECT_EQ(reckoning.added, c.added) << c.what;
        EXPECT_EQ(reckoning.setUp, c.setUp) << c.what;
        EXPECT_EQ(reckoning.gap.has_value(), c.another) << c.what;
        if (c.another) {
            EXPECT_EQ(reckoning.gap->why, "another unit answers at the address") << c.what;
            EXPECT_DOUBLE_EQ(reckoning.gap->estimate, 100) << c.what;
        }
        UnitRecord after = c.record;
        Apply(after, c.state, reckoning, kNow);
        EXPECT_EQ(after.unitId, c.state.unitId) << c.what;
        EXPECT_EQ(after.model, c.state.model) << c.what;
        EXPECT_EQ(after.rawCount, c.state.count) << c.what << ": the next reading goes on from its count";
    }
}

// Only a count below the last in what may be the same measurement is asked
// again before it is believed.
TEST(CountingTest, ACountThatWentDownIsAskedAgain) {
    const UnitRecord record = Identified(Record(Measurement::Running, 100), 1, 0);
    struct Case {
        const char* what;
        UnitRecord record;
        UnitState state;
        bool wentDown;
    } cases[] = {
        {"below the last", record, Answering(Counting(50), 1, 0), true},
        {"below the last, stopped", record, Answering(Stopped(50), 1, 0), true},
        {"the last", record, Answering(Counting(100), 1, 0), false},
        {"above the last", record, Answering(Counting(150), 1, 0), false},
        {"another unit", record, Answering(Counting(50), 2, 0), false},
        {"overflowed", record, Answering({true, true, true, 0, true}, 1, 0), false},
        {"pulse mode off", record, Answering({false, true, true, 0, false}, 1, 0), false},
        {"not yet taken over", UnitRecord{}, Answering(Counting(0), 1, 0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WentDown(c.record, c.state), c.wentDown) << c.what;
}

// Within a process the span between readings is the steady clock's: a step
// of the wall clock moves the gap's place, never its length, its estimate or
// the rate.
TEST(CountingTest, AStepOfTheWallClockChangesNoSpan) {
    struct Case {
        const char* what;
        double at; // the wall time of the reading, four steady seconds after the record's
    } cases[] = {
        {"no step", kLast + 4},
        {"a step forward of 10 days", kLast + 4 + 864000},
        {"a step back of a day", kLast + 4 - 86400},
    };
    for (const Case& c : cases) {
        const Moment now{c.at, 4};
        UnitRecord record = Record(Measurement::Running, 100);
        Reckoning restarted = Reckon(record, Counting(30), now);
        ASSERT_TRUE(restarted.gap) << c.what;
        EXPECT_EQ(restarted.gap->end, c.at) << c.what;
        EXPECT_DOUBLE_EQ(restarted.gap->end - restarted.gap->start, 4) << c.what << ": never ends before it starts";
        EXPECT_DOUBLE_EQ(restarted.gap->estimate, 10) << c.what << ": 10 a second for 4 s, less the 30 counted";
        Reckoning lost = Reckon(record, {false, true, true, 0, false}, now);
        EXPECT_DOUBLE_EQ(lost.gap->estimate, 40) << c.what;

        Apply(record, Counting(180), Reckon(record, Counting(180), now), now);
        EXPECT_DOUBLE_EQ(record.rate, 20) << c.what;
        EXPECT_EQ(record.readAt, c.at) << c.what << ": the ledger keeps the wall time";
    }
}

// An overflow is a gap, and a rate is learnt only from readings without
// one: the overflow itself must show the rate, or a unit that fills its
// count within one interval would never be read sooner.
TEST(CountingTest, AnOverflowShowsTheLeastRateThatFilledTheCount) {
    UnitRecord record = Record(Measurement::Running, 536, 0);
    const UnitState overflowed{true, true, true, 0, true};
    Reckoning reckoning = Reckon(record, overflowed, After(record, 5));
    ASSERT_TRUE(reckoning.gap);
    EXPECT_DOUBLE_EQ(reckoning.gap->estimate, 65000) << "from 536 past 65535";
    Apply(record, overflowed, reckoning, After(record, 5));
    EXPECT_DOUBLE_EQ(record.rate, 13000);
    EXPECT_LT(NextInterval(5, record.rate), 65536 / 20000.0) << "read soon enough to count 20,000 a second";

    UnitRecord faster = Record(Measurement::Running, 0, 30000);
    Apply(faster, overflowed, Reckon(faster, overflowed, After(faster, 5)), After(faster, 5));
    EXPECT_DOUBLE_EQ(faster.rate, 30000) << "a rate known to be higher stays";
}

// A unit at a steady rate read on the bridge's schedule from its take-over,
// its count restarted when RestartSoon says, set up anew after an overflow.
struct ScheduleRun {
    int overflows = 0;
    int restarts = 0;
    int fewestReadingsBetweenRestarts = INT_MAX;
    double countedSince = 0; // the pulses since the last overflow's set-up
    std::int64_t totalSince = 0; // and what the total added of them
};

ScheduleRun Schedule(double interval, double rate, int readings) {
    UnitRecord record;
    record.measurement = Measurement::Running;
    ScheduleRun run;
    double begun = 0, setUp = 0;
    std::int64_t totalAtSetUp = 0;
    int sinceRestart = 0;
    for (int reading = 0; reading < readings; ++reading) {
        const Moment now = After(record, NextInterval(interval, record.rate));
        const double pulses = std::floor(rate * (now.at - begun));
        const UnitState state =
            pulses > kHighestCount ? UnitState{true, true, true, 0, true} : Counting(static_cast<unsigned>(pulses));
        const Reckoning reckoning = Reckon(record, state, now);
        Apply(record, state, reckoning, now);
        ++sinceRestart;
        if (reckoning.setUp) {
            ++run.overflows;
            record.measurement = Measurement::Running;
            begun = setUp = now.at;
            totalAtSetUp = record.total;
        } else if (RestartSoon(record.rawCount, record.rate, interval)) {
            if (run.restarts++ > 0)
                run.fewestReadingsBetweenRestarts = std::min(run.fewestReadingsBetweenRestarts, sinceRestart - 1);
            sinceRestart = 0;
            record.rawCount = 0;
            begun = now.at;
        }
    }
    run.countedSince = rate * (record.readAt - setUp);
    run.totalSince = record.total - totalAtSetUp;
    return run;
}

TEST(CountingTest, AFastUnitIsCountedAndRestartedOnlyWhenDue) {
    struct Case {
        double interval;
        double rate;
        int overflows; // at most, before the rate is known
        int fewestReadingsBetweenRestarts;
    } cases[] = {
        {1, 25, 0, INT_MAX},
        {1, 20000, 0, 4},
        {10, 2150, 0, 4},
        {10, 20000, 1, 4},
        {5, 20000, 1, 4},
        {3600, 6, 0, 4},
        {3600, 18.2, 1, 4},
        {3600, 20000, 4, 4},
        {0.1, 40000, 0, 13},
        // Read more often than the rate is learnt over, it keeps the least
        // rate that the last overflow showed: more pulses a reading.
        {3600, 1e6, 7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " a second at an interval of " << c.interval << " s");
        const ScheduleRun run = Schedule(c.interval, c.rate, 400);
        EXPECT_LE(run.overflows, c.overflows);
        EXPECT_EQ(run.fewestReadingsBetweenRestarts, c.fewestReadingsBetweenRestarts);
        EXPECT_GT(run.countedSince, 0);
        EXPECT_GE(run.totalSince, run.countedSince - run.restarts - 1) << "every pulse since counted";
    }
}

TEST(CountingTest, TheCountIsRestartedWellBeforeItCanOverflow) {
    EXPECT_FALSE(RestartSoon(1000, 25, 1));
    EXPECT_TRUE(RestartSoon(64500, 25, 1)) << "the reading after next could pass 65535";
    EXPECT_FALSE(RestartSoon(30000, 10000, 0.1));
    EXPECT_DOUBLE_EQ(NextInterval(1, 25), 1);
    for (double interval : {0.1, 1.0, 10.0, 3600.0})
        for (double rate : {6.0, 2150.0, 16000.0, 20000.0, 1e6}) {
            SCOPED_TRACE(testing::Message() << rate << " a second at an interval of " << interval << " s");
            const double reading = rate * NextInterval(interval, rate);
            EXPECT_FALSE(RestartSoon(static_cast<unsigned>(4 * reading), rate, interval))
                << "four readings fit between restarts";
            EXPECT_TRUE(RestartSoon(static_cast<unsigned>(kHighestCount - 3 * reading), rate, interval))
                << "restarted while three more readings cannot pass 65535";
        }
}

} // namespace

// The bridge's own stop before a restart: the held count is the record's
// measurement's, and only a count it cannot have held leaves a gap.
TEST(CountingTest, TheBridgesOwnStopAddsTheHeldCount) {
    const UnitRecord record = Identified(Record(Measurement::Running, 100), 1, 0);
    struct Case {
        const char* what;
        CountReading held;
        std::int64_t added;
        const char* gap; // why, or none
        unsigned rawCount;
        std::int64_t epoch;
    } cases[] = {
        {"went on", {160, false}, 60, nullptr, 160, 0},
        {"stood still", {100, false}, 0, nullptr, 100, 0},
        {"below the record's: a measurement begun since", {40, false}, 40, "the measurement was restarted", 40, 1},
        {"overflowed", {0x11110, true}, 0, "the count overflowed", 0, 0},
    };
    for (const Case& c : cases) {
        UnitRecord after = record;
        const UnitState held = Held(after, c.held);
        EXPECT_FALSE(held.running) << c.what;
        const Reckoning reckoning = Hold(after, held, kNow);
        EXPECT_EQ(reckoning.added, c.added) << c.what;
        EXPECT_EQ(after.total, record.total + c.added) << c.what;
        EXPECT_EQ(reckoning.gap ? reckoning.gap->why : "", c.gap ? c.gap : "") << c.what;
        EXPECT_EQ(after.rawCount, c.rawCount) << c.what;
        EXPECT_EQ(after.epoch, c.epoch) << c.what;
        EXPECT_EQ(after.measurement, Measurement::Held) << c.what;
        EXPECT_EQ(after.readAt, kNow.at) << c.what;
    }
}

// A measurement begun anew counts from 0; the pulses since the record's
// reading are in no count, and a gap says so unless they were not ours.
TEST(CountingTest, AMeasurementBegunCountsFromZero) {
    for (const char* why : {"the unit was set up to count again", static_cast<const char*>(nullptr)}) {
        UnitRecord record = Record(Measurement::Held, 500, 20);
        const std::optional<Gap> window = Begin(record, {1000.25, 0.25}, why);
        EXPECT_EQ(record.rawCount, 0u);
        EXPECT_EQ(record.measurement, Measurement::Running);
        EXPECT_EQ(record.epoch, 1);
        EXPECT_EQ(record.readAt, 1000.25);
        EXPECT_EQ(record.total, 5000);
        ASSERT_EQ(window.has_value(), why != nullptr);
        if (window) {
            EXPECT_EQ(window->start, 1000);
            EXPECT_EQ(window->end, 1000.25);
            EXPECT_DOUBLE_EQ(window->estimate, 5); // 20 pulses a second for a quarter of one
            EXPECT_EQ(window->why, why);
        }
    }
}

TEST(CountingTest, ARateUnitsRateIsItsGateCountOrItsGrowth) {
    struct Case {
        const char* what;
        std::optional<unsigned> lastCount;
        CountReading count;
        int measurementTime;
        double since;
        double rate; // the last was 7
    } cases[] = {
        {"0.1 s gate", 100, {30, false}, 1, 5, 300},
        {"1 s gate", std::nullopt, {30, false}, 2, 5, 30},
        {"10 s gate", 100, {30, false}, 3, 5, 3},
        {"start-stop growth", 100, {150, false}, kStartStopTime, 5, 10},
        {"start-stop, first reading", std::nullopt, {150, false}, kStartStopTime, 5, 7},
        {"start-stop, count went down", 100, {50, false}, kStartStopTime, 5, 7},
        {"start-stop, no span", 100, {150, false}, kStartStopTime, 0, 7},
        {"overflow", 100, {0x11110, true}, kStartStopTime, 5, 0},
        {"overflow in a gate", 100, {0x11110, true}, 2, 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(RateUnitRate(7, c.lastCount, c.count, c.measurementTime, c.since), c.rate) << c.what;
}
