// The simulated unit's answers, its pulses and what it counts of them, on a
// clock the test sets.
#include "protocol/reply_decoding.h"
#include "simulator/simulated_unit.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

using Clock = SimulatedUnit::Clock;
const Clock::time_point kStart{};

std::vector<std::uint8_t> Ask(SimulatedUnit& unit, std::vector<std::uint8_t> request, Clock::duration at) {
    std::string problem;
    auto reply = unit.Answer(request, kStart + at, problem);
    EXPECT_EQ(problem, "");
    return reply;
}

} // namespace

TEST(SimulatedUnitTest, IdentifiesWithModelUnitIdAndInputs) {
    SimulatedUnit unit({5, 0xA, 0b10110, 0}, kStart);
    EXPECT_EQ(Ask(unit, {0x55, 0x55}, 1s), (std::vector<std::uint8_t>{0x55, 0x0B}));
    SimulatedUnit kv10({0, 1, 0b00001, 0}, kStart);
    EXPECT_EQ(Ask(kv10, {0x55, 0x55}, 1s), (std::vector<std::uint8_t>{0x0E, 0x00})); // DI1 counts: it follows the pulses
}

TEST(SimulatedUnitTest, CountsOverTheMeasurementWindowOrFromStartToStop) {
    SimulatedUnit unit({0, 1, 0, 100}, kStart);
    EXPECT_EQ(Ask(unit, {0xF5, 0x04}, 5s), (std::vector<std::uint8_t>{0xF5, 0, 0, 0, 0})); // pulse mode off
    Ask(unit, {0xF4, 0x01}, 5s);
    Ask(unit, {0xF6, 0x21, 0x00}, 5s); // DI1, UP, 1 s
    EXPECT_EQ(unit.Count(kStart + 7500ms), 100);
    Ask(unit, {0xF6, 0x31, 0x00}, 8s); // 10 s
    EXPECT_EQ(unit.Count(kStart + 25s), 1000);
    Ask(unit, {0xF6, 0x01, 0x00}, 30s); // START-STOP
    EXPECT_EQ(Ask(unit, {0xF7, 0x01}, 30s), (std::vector<std::uint8_t>{0xF7, 0x01}));
    EXPECT_EQ(unit.Count(kStart + 32s), 200);
    EXPECT_EQ(Ask(unit, {0xE7}, 32s), (std::vector<std::uint8_t>{0xE7, 0x01}));
    Ask(unit, {0xF7, 0x02}, 33s);
    EXPECT_EQ(Ask(unit, {0xF5, 0x04}, 40s), (std::vector<std::uint8_t>{0xF5, 0x00, 0x01, 0x02, 0x0C})); // 300 = 0x12C
}

TEST(SimulatedUnitTest, ACountPastTheHighestReportsOverflow) {
    SimulatedUnit unit({0, 1, 0, 100000}, kStart);
    Ask(unit, {0xF4, 0x01}, 0s);
    EXPECT_EQ(Ask(unit, {0xF5, 0x04}, 3s), (std::vector<std::uint8_t>{0xF5, 0x10, 0x10, 0x10, 0x10}));
}

TEST(SimulatedUnitTest, KeepsSettingAndOutputs) {
    SimulatedUnit unit({0, 1, 0, 0}, kStart);
    EXPECT_EQ(Ask(unit, {0xF6, 0xFA, 0x07}, 0s), (std::vector<std::uint8_t>{0xF6, 0x3A, 0x07}));
    EXPECT_EQ(Ask(unit, {0xE6}, 0s), (std::vector<std::uint8_t>{0xE6, 0x3A, 0x07}));
    EXPECT_EQ(Ask(unit, {0xF0, 0x05}, 0s), (std::vector<std::uint8_t>{0xF0, 0x05}));
    EXPECT_EQ(Ask(unit, {0xE0, 0x00}, 0s), (std::vector<std::uint8_t>{0xE0, 0x05}));
    EXPECT_EQ(Ask(unit, {0xE4}, 0s), (std::vector<std::uint8_t>{0xE4, 0x01}));
    std::string problem;
    EXPECT_TRUE(unit.Answer({0xF4, 0x07}, kStart, problem).empty());
    EXPECT_NE(problem, "");
}

// Pulse k of a rate segment comes at its start + k / rate; a new rate starts
// a segment from the pulses so far.
TEST(SimulatedUnitTest, PulsesComeOnTimeAcrossRateChanges) {
    const struct {
        Clock::duration at;
        std::optional<double> newRate; // set at that moment, before the check
        long long arrived;
    } steps[] = {
        {0s, std::nullopt, 0},
        {9999999ns, std::nullopt, 0},
        {10ms, std::nullopt, 1},
        {500ms, std::nullopt, 50},
        {1005ms, 10, 100},  // half way to pulse 101, which the new rate never sends
        {1104ms, std::nullopt, 100},
        {1105ms, std::nullopt, 101},
        {2005ms, 0, 110},
        {60s, std::nullopt, 110},
        {60s, 1000, 110},
        {60001ms, std::nullopt, 111},
        {61s, 0.5, 1110},
        {62999ms, std::nullopt, 1110},
        {63s, std::nullopt, 1111},
    };
    SimulatedUnit unit({0, 1, 0, 100}, kStart);
    for (const auto& step : steps) {
        if (step.newRate)
            unit.SetRate(*step.newRate, kStart + step.at);
        EXPECT_EQ(unit.PulsesArrived(kStart + step.at), step.arrived) << step.at.count() << " ns";
    }
}

namespace {

using Action = std::function<void(SimulatedUnit&, Clock::time_point)>;

Action Request(std::vector<std::uint8_t> bytes) {
    return [bytes](SimulatedUnit& unit, Clock::time_point now) {
        std::string problem;
        unit.Answer(bytes, now, problem);
        EXPECT_EQ(problem, "");
    };
}

const Action kNothing = [](SimulatedUnit&, Clock::time_point) {};
const Action kRestart = [](SimulatedUnit& unit, Clock::time_point now) { unit.Restart(now); };
const Action kOverflow = [](SimulatedUnit& unit, Clock::time_point) { unit.JumpPastHighestCount(); };

} // namespace

// A pulse every 10 ms. Pulses are counted with pulse mode on, in START-STOP
// only while the measurement runs; the START-STOP count is those counted
// since the measurement last started, the gate count the last whole window.
TEST(SimulatedUnitTest, CountsOnlyWhatItsStateLetsItCount) {
    const struct {
        const char* what;
        Clock::duration at;
        Action action;
        long long counted; // after the action
        long long count;
        bool measuring;
    } steps[] = {
        {"nothing yet", 1s, kNothing, 0, 0, false},
        {"pulse mode on, gate 1 s", 1s, Request({0xF4, 0x01}), 0, 100, false},
        {"START-STOP, not started", 2s, Request({0xF6, 0x01, 0x00}), 100, 0, false},
        {"started", 3s, Request({0xF7, 0x01}), 100, 0, true},
        {"pulse mode off", 3500ms, Request({0xF4, 0x02}), 150, 0, true},
        {"pulse mode on again", 4s, Request({0xF4, 0x01}), 150, 50, true},
        {"stopped", 5s, Request({0xF7, 0x02}), 250, 150, false},
        {"the count is held", 5500ms, kNothing, 250, 150, false},
        {"gate 1 s", 6s, Request({0xF6, 0x21, 0x00}), 250, 100, false},
        {"START-STOP again: the held count", 7s, Request({0xF6, 0x01, 0x00}), 350, 150, false},
        {"started anew", 8s, Request({0xF7, 0x01}), 350, 0, true},
        {"a start while running goes on", 8250ms, Request({0xF7, 0x01}), 375, 25, true},
        {"overflow", 8500ms, kOverflow, 400, 65536 + 50, true},
        {"stopped over the overflow", 9s, Request({0xF7, 0x02}), 450, 65536 + 100, false},
        {"started anew: no overflow", 9s, Request({0xF7, 0x01}), 450, 0, true},
        {"restart", 9500ms, kRestart, 500, 0, false},
        {"pulse mode on, START-STOP kept", 10s, Request({0xF4, 0x01}), 500, 0, false},
        {"started", 10s, Request({0xF7, 0x01}), 500, 0, true},
        {"a second on", 11s, kNothing, 600, 100, true},
    };
    SimulatedUnit unit({0, 1, 0, 100}, kStart);
    for (const auto& step : steps) {
        Clock::time_point now = kStart + step.at;
        step.action(unit, now);
        EXPECT_EQ(unit.PulsesCounted(now), step.counted) << step.what;
        EXPECT_EQ(unit.Count(now), step.count) << step.what;
        EXPECT_EQ(unit.Measuring(), step.measuring) << step.what;
    }
}

TEST(SimulatedUnitTest, AnswersTheOverflowMarkAfterTheJump) {
    SimulatedUnit unit({0, 1, 0, 100}, kStart);
    Ask(unit, {0xF4, 0x01}, 0s);
    Ask(unit, {0xF6, 0x01, 0x00}, 0s);
    Ask(unit, {0xF7, 0x01}, 0s);
    EXPECT_EQ(Ask(unit, {0xF5, 0x04}, 1s), (std::vector<std::uint8_t>{0xF5, 0x00, 0x00, 0x06, 0x04}));
    unit.JumpPastHighestCount();
    EXPECT_EQ(Ask(unit, {0xF5, 0x04}, 1s), (std::vector<std::uint8_t>{0xF5, 0x10, 0x10, 0x10, 0x10}));
}

// A power cycle leaves the set-up the unit keeps and nothing else.
TEST(SimulatedUnitTest, ARestartKeepsOnlyTheSetting) {
    SimulatedUnit unit({0, 1, 0, 100}, kStart);
    Ask(unit, {0xF4, 0x01}, 0s);
    Ask(unit, {0xF6, 0x32, 0x05}, 0s);
    Ask(unit, {0xF0, 0x03}, 0s);
    Ask(unit, {0xF7, 0x01}, 0s);
    unit.Restart(kStart + 1s);
    EXPECT_EQ(Ask(unit, {0xE4}, 1s), (std::vector<std::uint8_t>{0xE4, 0x01}));
    EXPECT_EQ(Ask(unit, {0xE6}, 1s), (std::vector<std::uint8_t>{0xE6, 0x32, 0x05}));
    EXPECT_EQ(Ask(unit, {0xE0, 0x00}, 1s), (std::vector<std::uint8_t>{0xE0, 0x00}));
    EXPECT_EQ(Ask(unit, {0xE7}, 1s), (std::vector<std::uint8_t>{0xE7, 0x00}));
    EXPECT_EQ(unit.PulsesArrived(kStart + 1s), 100);
    // Its gate windows start with it: the first 10 s window after the
    // restart ends 10 s after it.
    Ask(unit, {0xF4, 0x01}, 1s);
    EXPECT_EQ(unit.Count(kStart + 10500ms), 0);
    EXPECT_EQ(unit.Count(kStart + 11s), 1000);
}

TEST(SimulatedUnitTest, APausedUnitDropsEveryRequestUnanswered) {
    SimulatedUnit unit({0, 1, 0, 100}, kStart);
    unit.PauseUntil(kStart + 2s);
    std::string problem;
    EXPECT_TRUE(unit.Answer({0xF4, 0x01}, kStart + 1s, problem).empty());
    EXPECT_EQ(problem, "");
    EXPECT_EQ(Ask(unit, {0xE4}, 2s), (std::vector<std::uint8_t>{0xE4, 0x01})); // the F4 01 was dropped
    EXPECT_EQ(unit.PulsesArrived(kStart + 2s), 200);
}

// What a program that owns the measurement does to read every pulse: stop,
// read the held count, start again. Its sum is the pulses counted, however
// the rate changes.
TEST(SimulatedUnitTest, AReaderThatStopsReadsAndStartsMissesNoCountedPulse) {
    SimulatedUnit unit({0, 1, 0, 37}, kStart);
    Ask(unit, {0xF4, 0x01}, 0s);
    Ask(unit, {0xF6, 0x01, 0x00}, 0s);
    Ask(unit, {0xF7, 0x01}, 0s);
    const double rates[] = {1000, 0.5, 0, 333.3, 12345};
    long long read = 0;
    Clock::duration at = 0s;
    for (int i = 0; i < 40; ++i) {
        at += 123457us * (i % 7 + 1);
        if (i % 3 == 0)
            unit.SetRate(rates[i % 5], kStart + at);
        Ask(unit, {0xF7, 0x02}, at);
        std::vector<std::uint8_t> reply = Ask(unit, {0xF5, 0x04}, at + 1ms);
        const int digits[kCountDigits] = {reply[1], reply[2], reply[3], reply[4]};
        ASSERT_FALSE(DecodeCount(digits).overflow);
        read += DecodeCount(digits).count;
        Ask(unit, {0xF7, 0x01}, at + 2ms);
    }
    Ask(unit, {0xF7, 0x02}, at + 3ms);
    EXPECT_EQ(read + unit.Count(kStart + at + 3ms), unit.PulsesCounted(kStart + at + 1s));
    EXPECT_GT(read, 1000);
}
