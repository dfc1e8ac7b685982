// What each reading adds to a unit's total and what it puts on record as a
// gap, for every way the unit may be found.
#include "bridge/counting.h"

#include <gtest/gtest.h>

namespace {

constexpr double kLast = 1000, kNow = 1010; // ten seconds between readings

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
        {"overflowed: nothing certain since the last reading", Record(Measurement::Running, 100),
         {true, true, true, 0, true}, 0, true, 100, true},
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
            EXPECT_EQ(reckoning.gap->end, kNow) << c.what;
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
        Reckoning reckoning = Reckon(record, state, record.readAt + 10);
        Apply(record, state, reckoning, record.readAt + 10);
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
        Reckoning reckoning = Reckon(record, state, record.readAt + 1);
        Apply(record, state, reckoning, record.readAt + 1);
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

TEST(CountingTest, TheCountIsRestartedWellBeforeItCanOverflow) {
    EXPECT_FALSE(RestartSoon(1000, 25, 1));
    EXPECT_TRUE(RestartSoon(64500, 25, 1)) << "the reading after next could pass 65535";
    EXPECT_TRUE(RestartSoon(40000, 10000, 1));
    EXPECT_FALSE(RestartSoon(30000, 10000, 0.1));
    EXPECT_DOUBLE_EQ(NextInterval(1, 25), 1);
    EXPECT_LT(NextInterval(1, 100000) * 100000, 65535 / 2.0) << "readings come fast enough to restart in time";
}

} // namespace
