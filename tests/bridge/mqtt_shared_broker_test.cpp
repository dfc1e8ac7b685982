// korrin-bridges sharing one mosquitto broker: each keeps its own devices and
// availability beside another, a second bridge with its identity is named in
// the log and on /metrics, and Home Assistant announcing itself again and
// again costs the bridge neither its memory nor its readings.
#include "tests/sanitized.h"
#include "tests/support/http_client.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/mqtt_watch.h"
#include "tests/bridge/bridge_process.h"
#include "tests/support/simulator_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;

using Bridge = BridgeProcess;

std::string UnitTable(const std::string& port, double interval) {
    return "[[unit]]\naddress = \"127.0.0.1:" + port + "\"\ninterval = " + std::to_string(interval) + "\n";
}

// A bridge of its own folder and ledger, publishing to the broker.
struct BridgeSetUp {
    TemporaryFolder folder;
    std::string Config(int brokerPort, const std::string& mqtt, const std::string& units) {
        return folder.Write("bridge.toml", "ledger = \"" + folder.Path() + "/ledger.sqlite\"\n"
                                           "metrics_listen = \"127.0.0.1:0\"\n[mqtt]\nbroker = \"127.0.0.1:" +
                                               std::to_string(brokerPort) + "\"\npublish_interval = 0.5\n" + mqtt +
                                               units);
    }
};

class SharedBrokerTest : public ::testing::Test {
public:
    MosquittoBroker broker;
    SimulatorProcess simulator{{"--control", "0", "--rate", "0", "--units", "2"}};
    std::string Port(int unit) { return std::to_string(std::stoi(simulator.Port()) + unit); }
};

// What Home Assistant sees of the unit: every discovery config of it there
// and not emptied, and every availability they name "online".
std::string DeviceWrong(const std::map<std::string, std::string>& retained, const std::string& port) {
    const std::string device = "korrin_127_0_0_1_" + port;
    int configs = 0;
    for (const auto& [topic, payload] : retained) {
        if (topic.find("/" + device + "/") == std::string::npos || !topic.ends_with("/config") || payload.empty())
            continue;
        ++configs;
        const nlohmann::json config = nlohmann::json::parse(payload);
        for (const auto& availability : config["availability"]) {
            auto found = retained.find(availability["topic"].get<std::string>());
            if (found == retained.end() || found->second != "online")
                return topic + " names " + availability["topic"].get<std::string>() + ", which is not online";
        }
    }
    return configs > 0 ? "" : "no discovery config of " + device;
}

TEST_F(SharedBrokerTest, TwoBridgesOnOneBrokerEachKeepTheirDevicesAndAvailability) {
    struct Case {
        const char* what;
        const char* mqtt[2];
    } cases[] = {
        {"both with the defaults", {"", ""}},
        {"each with its own client_id and one topic_prefix", {"client_id = \"hall-1\"\n", "client_id = \"hall-2\"\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BridgeSetUp setUps[2];
        std::unique_ptr<Bridge> bridges[2];
        for (int b = 0; b < 2; ++b) {
            bridges[b] = std::make_unique<Bridge>(setUps[b].Config(broker.PlainPort(), c.mqtt[b], UnitTable(Port(b), 0.2)));
            ASSERT_FALSE(bridges[b]->Port().empty()) << bridges[b]->Printed();
        }
        std::string wrong;
        auto devicesWrong = [&] {
            const std::map<std::string, std::string> retained = MqttRetained(broker.PlainPort(), "#");
            for (int b = 0; b < 2; ++b)
                if (std::string why = DeviceWrong(retained, Port(b)); !why.empty())
                    return wrong = why;
            return wrong = "";
        };
        ASSERT_TRUE(WaitFor([&] { return devicesWrong().empty(); })) << wrong;
        // Kept so over a window in which they would have taken turns many
        // times: the broker drops a client within a second of another with
        // its id connecting.
        for (const auto end = std::chrono::steady_clock::now() + 6s; std::chrono::steady_clock::now() < end;) {
            ASSERT_EQ(devicesWrong(), "") << bridges[0]->Printed() << bridges[1]->Printed();
            std::this_thread::sleep_for(200ms);
        }
        for (int b = 0; b < 2; ++b) {
            EXPECT_EQ(bridges[b]->Printed().find("no longer configured"), std::string::npos) << bridges[b]->Printed();
            EXPECT_EQ(bridges[b]->Printed().find("connection lost"), std::string::npos) << bridges[b]->Printed();
            EXPECT_EQ(bridges[b]->Metrics().find("korrin_mqtt_clash_info{"), std::string::npos);
        }
        // A bridge that stops takes the other's entities nowhere.
        EXPECT_EQ(bridges[1]->Stop(), 0);
        const std::map<std::string, std::string> retained = MqttRetained(broker.PlainPort(), "#");
        EXPECT_EQ(DeviceWrong(retained, Port(0)), "");
        EXPECT_NE(DeviceWrong(retained, Port(1)), "") << "the stopped bridge's unit is offline";
        EXPECT_EQ(bridges[0]->Stop(), 0);
    }
}

TEST_F(SharedBrokerTest, ASecondBridgeWithTheSameIdentityIsNamed) {
    struct Case {
        const char* what;
        const char* mqtt[2];
        const char* said;
    } cases[] = {
        {"one bridge_id, so one client_id", {"bridge_id = \"hall\"\n", "bridge_id = \"hall\"\n"},
         "another client connects with client_id \"korrin-bridge-hall\""},
        {"one bridge_id, each its own client_id",
         {"bridge_id = \"hall\"\nclient_id = \"hall-1\"\n", "bridge_id = \"hall\"\nclient_id = \"hall-2\"\n"},
         "publishes as bridge hall on korrin/bridge/hall/units"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BridgeSetUp setUps[2];
        std::unique_ptr<Bridge> bridges[2];
        for (int b = 0; b < 2; ++b) {
            bridges[b] = std::make_unique<Bridge>(setUps[b].Config(broker.PlainPort(), c.mqtt[b], UnitTable(Port(b), 0.2)));
            ASSERT_FALSE(bridges[b]->Port().empty()) << bridges[b]->Printed();
        }
        int named = -1;
        EXPECT_TRUE(WaitFor([&] {
            for (int b = 0; b < 2; ++b)
                if (bridges[b]->Printed().find(c.said) != std::string::npos)
                    named = b;
            return named >= 0;
        })) << bridges[0]->Printed() << bridges[1]->Printed();
        if (named >= 0) {
            EXPECT_NE(bridges[named]->Metrics().find("korrin_mqtt_clash_info{clash=\""), std::string::npos);
        }
    }
}

// A bridge started under the identity of one that runs finds that one's list
// of units retained, and takes it for no list of its own: it names the
// clash and removes none of those units.
TEST_F(SharedBrokerTest, ABridgeUnderAnotherBridgesIdentityRemovesNoneOfItsUnits) {
    BridgeSetUp setUps[2];
    Bridge first(setUps[0].Config(broker.PlainPort(), "bridge_id = \"hall\"\nclient_id = \"hall-1\"\n", UnitTable(Port(0), 0.2)));
    ASSERT_FALSE(first.Port().empty()) << first.Printed();
    ASSERT_TRUE(WaitFor([&] { return DeviceWrong(MqttRetained(broker.PlainPort(), "#"), Port(0)).empty(); }))
        << first.Printed();
    Bridge second(setUps[1].Config(broker.PlainPort(), "bridge_id = \"hall\"\nclient_id = \"hall-2\"\n", UnitTable(Port(1), 0.2)));
    ASSERT_FALSE(second.Port().empty()) << second.Printed();
    EXPECT_TRUE(second.Said("the list of units on korrin/bridge/hall/units is another bridge's")) << second.Printed();
    EXPECT_NE(second.Metrics().find("korrin_mqtt_clash_info{clash=\""), std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return DeviceWrong(MqttRetained(broker.PlainPort(), "#"), Port(1)).empty(); }))
        << second.Printed();
    EXPECT_EQ(DeviceWrong(MqttRetained(broker.PlainPort(), "#"), Port(0)), "") << second.Printed();
    EXPECT_EQ(second.Printed().find("is no longer configured"), std::string::npos) << second.Printed();
}

// 200 "online" from Home Assistant to a bridge of 1000 units: folded into a
// republication or two, paced by the broker, while every unit is read each
// second as before.
TEST(HomeAssistantStatusTest, AFloodOfOnlineCostsNeitherMemoryNorReadings) {
    constexpr int kUnits = 1000, kOnlines = 200;
    MosquittoBroker broker;
    SimulatorProcess simulator{{"--control", "0", "--rate", "0", "--units", std::to_string(kUnits)}};
    const int first = std::stoi(simulator.Port());
    std::string units;
    for (int unit = 0; unit < kUnits; ++unit)
        units += UnitTable(std::to_string(first + unit), 1);
    BridgeSetUp setUp;
    Bridge bridge(setUp.Config(broker.PlainPort(), "", units));
    ASSERT_FALSE(bridge.Port().empty()) << bridge.Printed();
    const std::string lastConfig =
        "homeassistant/sensor/korrin_127_0_0_1_" + std::to_string(first + kUnits - 1) + "/rate/config";
    ASSERT_TRUE(WaitFor([&] {
        return bridge.Sum("korrin_up") == kUnits && !MqttRetained(broker.PlainPort(), lastConfig).empty();
    })) << bridge.Printed();
    MqttWatch watch(broker.PlainPort(), {lastConfig});
    const std::size_t retained = watch.Messages().size();
    const long rssBefore = bridge.Memory("VmRSS");
    const double lateBefore = bridge.Sum("korrin_late_readings_total");
    const double readingsBefore = bridge.Sum("korrin_readings_total");
    const auto start = std::chrono::steady_clock::now();

    for (int online = 0; online < kOnlines; ++online)
        MqttPublish(broker.PlainPort(), "homeassistant/status", "online");
    EXPECT_TRUE(watch.WaitFor([&](const std::vector<MqttMessage>& messages) { return messages.size() > retained; }))
        << "the configs are published again";
    // The readings of ten seconds more, for a backlog to show.
    ASSERT_TRUE(WaitFor([&] { return std::chrono::steady_clock::now() - start > 10s; }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const long grown = bridge.Memory("VmHWM") - rssBefore;
    // A sanitizer's own bookkeeping and quarantine of freed memory come on
    // top; without the folding it was more than a GB.
    const long mostGrown = kSanitizedBuild ? 400'000 : 100'000;
    EXPECT_LT(grown, mostGrown) << "kB";
    EXPECT_LT(bridge.Sum("korrin_late_readings_total") - lateBefore, kUnits / 10) << bridge.Printed();
    EXPECT_GT(bridge.Sum("korrin_readings_total") - readingsBefore, kUnits * (seconds - 3)) << "read each second";
    EXPECT_EQ(bridge.Stop(), 0);
}

} // namespace
