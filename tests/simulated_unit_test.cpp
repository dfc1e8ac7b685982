// The simulated unit's answers, on a clock the test sets.
#include "simulator/simulated_unit.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(unit.Count(kStart + 7500ms), 100u);
    Ask(unit, {0xF6, 0x31, 0x00}, 8s); // 10 s
    EXPECT_EQ(unit.Count(kStart + 25s), 1000u);
    Ask(unit, {0xF6, 0x01, 0x00}, 30s); // START-STOP
    EXPECT_EQ(Ask(unit, {0xF7, 0x01}, 30s), (std::vector<std::uint8_t>{0xF7, 0x01}));
    EXPECT_EQ(unit.Count(kStart + 32s), 200u);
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
