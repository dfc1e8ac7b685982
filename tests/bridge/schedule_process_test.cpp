// korrin-bridge reading fast units against korrin-sim's truth: a unit whose
// count overflows within one interval is read sooner until it is counted,
// its measurement is restarted only when due, and a step of the wall clock
// changes no span the bridge reckons with.
#include "bridge/counting.h"
#include "protocol/reply_decoding.h"
#include "tests/sanitized.h"
#include "tests/support/http_client.h"
#include "tests/bridge/bridge_process.h"
#include "tests/support/simulator_control.h"
#include "tests/support/simulator_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <regex>

namespace {

// Pulses a second that fill the count in 3.3 s, and that one reading at an
// interval of 5 s cannot count.
constexpr int kFast = 20000;
// A rate learnt above this comes from a reading of a fast unit without a
// gap: an overflow in 5 s or more shows no more than 13,107 a second.
constexpr double kFastRateLearnt = 0.75 * kFast;
constexpr const char* kOverflowed = "the count overflowed";
constexpr const char* kRestarted = "the measurement was restarted before its count could pass 65535";
constexpr const char* kSetUpAgain = "the unit was set up to count again";

// A gap as the bridge says it.
struct SaidGap {
    double seconds = 0;
    double estimate = 0;
    std::string why;
};

// The bridge with what it says on both its outputs in Printed(), started
// with the environment given.
class Bridge : public BridgeProcess {
public:
    using BridgeProcess::BridgeProcess;
    double Total() const { return Sample("korrin_pulses_total").value_or(0); }
    double Rate() const { return Sample("korrin_pulse_rate").value_or(0); }

    std::vector<SaidGap> Gaps() {
        static const std::regex said("gap of (-?[0-9.]+) s, about (-?[0-9]+) pulses uncounted: ([^\n]*)");
        const std::string printed = Printed();
        std::vector<SaidGap> gaps;
        for (std::sregex_iterator gap(printed.begin(), printed.end(), said), end; gap != end; ++gap)
            gaps.push_back({std::stod((*gap)[1]), std::stod((*gap)[2]), (*gap)[3]});
        return gaps;
    }
    int Gaps(const std::string& why) {
        int count = 0;
        for (const SaidGap& gap : Gaps())
            count += gap.why == why;
        return count;
    }
};

class ScheduleProcessTest : public ::testing::Test {
public:
    TemporaryFolder folder;
    SimulatorProcess simulator{{"--control", "0", "--rate", "0"}};
    SimulatorControl control{simulator};
    std::string unitPath = "/units/" + simulator.Port();

    std::string Config(double interval) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "ledger = \"%s/ledger.sqlite\"\nmetrics_listen = \"127.0.0.1:0\"\n"
                      "[[unit]]\naddress = \"127.0.0.1:%s\"\nname = \"Hall 1\"\ninterval = %g\n",
                      folder.Path().c_str(), simulator.Port().c_str(), interval);
        return folder.Write("bridge.toml", text);
    }
    void Rate(int pulsesPerSecond) { control.Post(unitPath + "/rate?pulses_per_second=" + std::to_string(pulsesPerSecond)); }

    long long Counted() { return control.Units().front().pulsesCounted; }

    // Pulses stop; the second reading to end after that began after it, and
    // the total is final. The pulses the unit counted that the total lacks.
    long long Settle(const Bridge& bridge) {
        Rate(0);
        const double readings = bridge.Sample("korrin_readings_total").value_or(0);
        EXPECT_TRUE(WaitFor([&] { return bridge.Sample("korrin_readings_total").value_or(0) >= readings + 2; }));
        return Counted() - static_cast<long long>(bridge.Total());
    }
};

// How a unit comes to be fast: from the take-over, or after the bridge has
// counted it slow.
struct FastCase {
    const char* name;
    int slowBefore; // pulses a second until the bridge has counted some; 0 for fast from the start
};

void PrintTo(const FastCase& c, std::ostream* out) { *out << c.name; }

class FastUnitTest : public ScheduleProcessTest, public ::testing::WithParamInterface<FastCase> {};

// The first interval is the configured one: a fast unit's count overflows
// before the bridge knows its rate. The overflow shows the least rate that
// fills it, the bridge reads sooner until a reading succeeds, and from then
// on the total follows the unit's count: it lacks only what the overflows
// took.
TEST_P(FastUnitTest, IsCountedOnceItsCountHasOverflowed) {
    const FastCase& c = GetParam();
    Rate(c.slowBefore ? c.slowBefore : kFast);
    Bridge bridge(Config(5));
    ASSERT_FALSE(bridge.Port().empty());
    if (c.slowBefore) {
        ASSERT_TRUE(WaitFor([&] { return bridge.Total() > 0; })) << "the bridge counts the slow unit";
        Rate(kFast);
    }
    ASSERT_TRUE(WaitFor([&] { return bridge.Rate() > kFastRateLearnt; }, std::chrono::seconds(30)))
        << "the bridge counts the fast unit; its total is " << bridge.Total();
    const int overflows = bridge.Gaps(kOverflowed);
    const int restarts = bridge.Gaps(kRestarted);
    ASSERT_TRUE(WaitFor([&] { return bridge.Gaps(kRestarted) > restarts; })) << "counted through a restart";
    const long long lost = Settle(bridge);

    int overflowed = 0;
    double seconds = 0, estimate = 0;
    for (const SaidGap& gap : bridge.Gaps()) {
        // The set-up after an overflow: its pulses are the overflow's too.
        if (gap.why == kSetUpAgain) {
            seconds += gap.seconds;
            estimate += gap.estimate;
            continue;
        }
        if (gap.why != kOverflowed) {
            EXPECT_EQ(gap.why, kRestarted);
            continue;
        }
        ++overflowed;
        seconds += gap.seconds;
        estimate += gap.estimate;
        // The count passed 65535 from what the slow unit had counted.
        EXPECT_GE(gap.estimate, kHighestCount + 1 - 2 * 5 * c.slowBefore) << "at least the pulses that overflowed it";
    }
    EXPECT_EQ(overflowed, overflows) << "no overflow once the rate is known";
    if (!c.slowBefore) {
        EXPECT_GE(overflowed, 1) << "the first interval is the configured one";
    }
    // What the total lacks is what the overflows took: no less than their
    // estimate, no more than their spans held and the set-up after each, a
    // commit to disk and a round trip. Restarts lose none of what the unit
    // counts: it counts nothing while stopped.
    const double setUpSeconds = 0.25;
    EXPECT_GE(lost, estimate);
    EXPECT_LE(lost, kFast * (seconds + setUpSeconds * overflowed)) << bridge.Printed();
}

const FastCase kFastCases[] = {{"FromTheTakeOver", 0}, {"AfterARateRise", 20}};
INSTANTIATE_TEST_SUITE_P(FastUnits, FastUnitTest, ::testing::ValuesIn(kFastCases),
                         [](const ::testing::TestParamInfo<FastCase>& info) { return info.param.name; });

class RestartTest : public ScheduleProcessTest, public ::testing::WithParamInterface<double> {};

// Readings come at the shortened interval of a fast unit; the restart is
// decided with that interval, so four readings at least fit between two
// restarts, the restart's own reading the fifth.
TEST_P(RestartTest, ComesOnlyWhenDue) {
    const double interval = GetParam();
    Rate(kFast);
    Bridge bridge(Config(interval));
    ASSERT_FALSE(bridge.Port().empty());
    ASSERT_TRUE(WaitFor([&] { return bridge.Rate() > kFastRateLearnt; }, std::chrono::seconds(30)))
        << "the bridge counts the fast unit";
    const double fewestBetween = 5 * kFast * NextInterval(interval, kFast);
    // The total first and the restarts after, at the start of the run, and
    // the other way round at its end: every restart counted lies within it.
    const double from = bridge.Total();
    const int restartsBefore = bridge.Gaps(kRestarted);
    const int overflowsBefore = bridge.Gaps(kOverflowed);
    ASSERT_TRUE(WaitFor([&] { return bridge.Total() >= from + 3 * fewestBetween; }));
    const int restarts = bridge.Gaps(kRestarted) - restartsBefore;
    const double run = bridge.Total() - from;
    EXPECT_LE(restarts, run / fewestBetween + 1) << "over " << run << " pulses";
    EXPECT_GE(restarts, 1) << "restarted before the count could pass 65535";
    EXPECT_EQ(bridge.Gaps(kOverflowed), overflowsBefore);
}

INSTANTIATE_TEST_SUITE_P(FastUnits, RestartTest, ::testing::Values(1.0, 10.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "Interval" + std::to_string(static_cast<int>(info.param)) + "s";
                         });

// A step of the wall clock inside a gap, forward by 10 days and back by 11:
// the gap lasts the fraction of a second it lasted, holds the pulses of that
// time, and the gap counters never fall. libfaketime steps the wall clock of
// the bridge alone, and leaves its steady clock be.
TEST_F(ScheduleProcessTest, AStepOfTheWallClockChangesNoSpan) {
    if (kSanitizedBuild)
        GTEST_SKIP() << "libfaketime would come before the sanitizer's runtime, which must come first";
    const std::string offset = folder.Write("faketime", "+0");
    Bridge bridge(Config(0.2), {"LD_PRELOAD=" KORRIN_FAKETIME_PATH, "FAKETIME_TIMESTAMP_FILE=" + offset,
                                "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"});
    ASSERT_FALSE(bridge.Port().empty());
    const int rate = 100;
    Rate(rate);
    ASSERT_TRUE(WaitFor([&] { return bridge.Rate() > rate / 2; })) << "the rate is learnt";
    // The clock steps between two readings, and the unit restarts, as after
    // a power cycle, before the second.
    const double longest = 5;
    for (const char* step : {"+10d", "-1d"}) {
        SCOPED_TRACE(step);
        const double gaps = bridge.Sample("korrin_pulse_gaps_total").value_or(-1);
        const double seconds = bridge.Sample("korrin_uncounted_seconds_total").value_or(-1);
        const double estimate = bridge.Sample("korrin_uncounted_pulses_estimated_total").value_or(-1);
        // Whole, so that libfaketime never reads it half written.
        ASSERT_EQ(std::rename(folder.Write("faketime.next", step).c_str(), offset.c_str()), 0);
        control.Post(unitPath + "/restart");
        ASSERT_TRUE(WaitFor([&] { return bridge.Sample("korrin_pulse_gaps_total").value_or(-1) > gaps; }));
        // The gap the power cycle left, before the set-up's own.
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<SaidGap> said = bridge.Gaps();
            return said.size() >= 2 && said.back().why == kSetUpAgain;
        }));
        const std::vector<SaidGap> said = bridge.Gaps();
        const SaidGap gap = said[said.size() - 2];
        EXPECT_EQ(gap.why, "pulse mode was off");
        EXPECT_GT(gap.seconds, 0);
        EXPECT_LE(gap.seconds, longest);
        EXPECT_LE(gap.estimate, rate * longest);
        const double secondsAfter = bridge.Sample("korrin_uncounted_seconds_total").value_or(-1);
        EXPECT_GT(secondsAfter, seconds);
        EXPECT_LE(secondsAfter, seconds + longest);
        const double estimateAfter = bridge.Sample("korrin_uncounted_pulses_estimated_total").value_or(-1);
        EXPECT_GE(estimateAfter, estimate);
        EXPECT_LE(estimateAfter, estimate + rate * longest);
    }
    EXPECT_EQ(bridge.Stop(), 0);
}

} // namespace
