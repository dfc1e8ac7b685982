// korrin-bridge after a power loss, modelled: the ledger's files put back as
// they stood at their last sync, with the unit keeping its power or losing it
// too. No total it published before, on /metrics or MQTT, is ever taken
// back, and no pulse the unit counted goes without a gap to account for it.
#include "tests/sanitized.h"
#include "tests/support/http_client.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/mqtt_watch.h"
#include "tests/bridge/bridge_process.h"
#include "tests/support/simulator_control.h"
#include "tests/support/simulator_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>

namespace {

constexpr int kPulsesPerSecond = 2000;
constexpr int kMomentsEach = 3;
// A power loss comes this long after the bridge started, at most: past the
// first sync that makes a reading's commit durable.
constexpr double kLatestMoment = 2.5;

// The bridge with the synced copies preloaded, saying both its outputs in
// Printed().
class Bridge : public BridgeProcess {
public:
    Bridge(const std::string& config, const std::string& ledgerFolder)
        : BridgeProcess(config, {"LD_PRELOAD=" KORRIN_SYNCED_COPIES_PATH, "KORRIN_TEST_SYNCED_UNDER=" + ledgerFolder}) {}
};

// Where the unit and the bridge stand once pulses have stopped.
struct Standing {
    long long counted = 0;
    double total = 0, gaps = 0, estimated = 0;
};

class PowerLossTest : public ::testing::Test {
public:
    MosquittoBroker broker;
    TemporaryFolder folder;
    SimulatorProcess simulator{{"--control", "0", "--rate", "0"}};
    SimulatorControl control{simulator};
    std::string unitPath = "/units/" + simulator.Port();
    std::string ledgerFolder = folder.Path() + "/ledger";
    std::string totalTopic = "korrin/127_0_0_1_" + simulator.Port() + "/total";
    std::vector<double> shown; // every total /metrics showed, in order

    std::string Config() {
        std::filesystem::create_directories(ledgerFolder);
        std::filesystem::create_directories(ledgerFolder + ".synced");
        return folder.Write("bridge.toml", "ledger = \"" + ledgerFolder + "/ledger.sqlite\"\n"
                                           "metrics_listen = \"127.0.0.1:0\"\n"
                                           "[mqtt]\npublish_interval = 0.5\nbroker = \"127.0.0.1:" +
                                               std::to_string(broker.PlainPort()) + "\"\n[[unit]]\naddress = \"127.0.0.1:" +
                                               simulator.Port() + "\"\nname = \"Hall 1\"\ninterval = 0.2\n");
    }
    void Rate(int pulsesPerSecond) { control.Post(unitPath + "/rate?pulses_per_second=" + std::to_string(pulsesPerSecond)); }
    std::optional<double> Total(const Bridge& bridge) {
        std::optional<double> total = bridge.Sample("korrin_pulses_total");
        if (total)
            shown.push_back(*total);
        return total;
    }
    // What a power loss leaves: each file as at its last sync, or none.
    void LosePower() {
        for (const char* name : {"ledger.sqlite", "ledger.sqlite-wal", "ledger.sqlite-shm"}) {
            const std::filesystem::path file = ledgerFolder + "/" + name, copy = ledgerFolder + ".synced/" + name;
            std::filesystem::remove(file);
            if (std::filesystem::exists(copy))
                std::filesystem::copy_file(copy, file);
        }
    }
    // No pulse arrives any more, the unit is counting, and the bridge has
    // read it often enough since for its total to be on disk and shown.
    Standing Settle(const Bridge& bridge) {
        Rate(0);
        EXPECT_TRUE(WaitFor([&] { return control.Units().front().measuring; }));
        const double readings = bridge.Sample("korrin_readings_total").value_or(0);
        EXPECT_TRUE(WaitFor([&] {
            Total(bridge);
            return bridge.Sample("korrin_readings_total").value_or(0) >= readings + 15;
        }));
        return {control.Units().front().pulsesCounted, Total(bridge).value_or(-1),
                bridge.Sample("korrin_pulse_gaps_total").value_or(-1),
                bridge.Sample("korrin_uncounted_pulses_estimated_total").value_or(-1)};
    }
};

TEST_F(PowerLossTest, NoPublishedTotalIsTakenBackAndNoPulseLostWithoutAGap) {
    if (kSanitizedBuild)
        GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
    const char* seedText = std::getenv("KORRIN_TEST_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::stoul(seedText)) : std::random_device{}();
    std::printf("power loss moments from seed %u (KORRIN_TEST_SEED=%u repeats them)\n", seed, seed);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> moments(0, kLatestMoment);
    struct Case {
        const char* what;
        bool unitLosesPower;
    } cases[] = {{"the unit keeps its power", false}, {"the unit loses its power too", true}};

    MqttWatch watch(broker.PlainPort(), {totalTopic});
    const std::string config = Config();
    // The first power loss comes after the take-over, of a unit that counts
    // already: pulses flow once the take-over is on disk, as those before it
    // are no bridge's. The others come once the rate on disk is the flow's,
    // for the gaps' estimates.
    std::unique_ptr<Bridge> bridge;
    Standing before{control.Units().front().pulsesCounted};
    for (const Case& c : cases) {
        for (int moment = 0; moment < kMomentsEach; ++moment) {
            const double at = moments(random);
            SCOPED_TRACE(std::string(c.what) + ", power lost " + std::to_string(at) + " s after the start");
            if (bridge) {
                Rate(kPulsesPerSecond);
                ASSERT_TRUE(WaitFor([&] {
                    return bridge->Sample("korrin_pulse_rate").value_or(0) >= kPulsesPerSecond * 0.9;
                }));
            }
            // The bridge that comes to the moment starts afresh, as after the last power loss.
            const bool takeOver = !bridge;
            bridge.reset();
            auto started = std::chrono::steady_clock::now();
            bridge = std::make_unique<Bridge>(config, ledgerFolder);
            ASSERT_FALSE(bridge->Port().empty()) << bridge->Printed();
            if (takeOver) {
                ASSERT_TRUE(WaitFor([&] { return control.Units().front().measuring && Total(*bridge); }));
                Rate(kPulsesPerSecond);
                started = std::chrono::steady_clock::now();
            }
            WaitFor([&] {
                Total(*bridge);
                return std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(at);
            });
            bridge->Kill();
            LosePower();
            if (c.unitLosesPower)
                control.Post(unitPath + "/restart");
            bridge = std::make_unique<Bridge>(config, ledgerFolder);
            ASSERT_FALSE(bridge->Port().empty()) << bridge->Printed();
            const Standing after = Settle(*bridge);
            const double lost = static_cast<double>(after.counted - before.counted) - (after.total - before.total);
            const double estimated = after.estimated - before.estimated;
            if (!c.unitLosesPower) {
                EXPECT_EQ(lost, 0) << "the unit still held them all";
            } else {
                // The estimate spans the restart up to the first reading after, when
                // pulses arrived that the unit did not count.
                EXPECT_GE(lost, 0) << "pulses made up";
                EXPECT_LE(lost, estimated * 1.1 + kPulsesPerSecond * 0.1) << "pulses lost beyond the gaps' estimate";
                if (lost > 0) {
                    EXPECT_GT(after.gaps, before.gaps) << "pulses lost without a gap";
                }
            }
            before = after;
        }
    }
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "a total on /metrics fell";
    ASSERT_TRUE(watch.WaitFor([&](const std::vector<MqttMessage>& messages) {
        const std::vector<long long> totals = Totals(messages, totalTopic);
        return !totals.empty() && totals.back() == static_cast<long long>(before.total);
    })) << "MQTT's total comes to /metrics'";
    const std::vector<long long> totals = Totals(watch.Messages(), totalTopic);
    for (std::size_t i = 1; i < totals.size(); ++i)
        EXPECT_GE(totals[i], totals[i - 1]) << "MQTT's total fell at message " << i;
    EXPECT_EQ(bridge->Stop(), 0);
}

} // namespace
