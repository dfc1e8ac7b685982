// korrin-bridge publishing to a real mosquitto broker, against korrin-sim's
// truth: the retained total is exact and never falls, Home Assistant's
// discovery is there and comes again, the bridge finds a broker that was away,
// outputs switch only where allowed, a new ledger publishes no total below the
// broker's, and a broker it cannot trust or that refuses it is said so plainly.
#include "tests/support/http_client.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/mqtt_watch.h"
#include "tests/support/program_run.h"
#include "tests/bridge/bridge_process.h"
#include "tests/support/simulator_control.h"
#include "tests/support/simulator_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The bridge with what it says on both its outputs in Printed().
using Bridge = BridgeProcess;

std::string Topic(const std::string& port, const std::string& state) {
    return "korrin/127_0_0_1_" + port + "/" + state;
}

// Beside the broker's own certificate, which names 127.0.0.1 in both its CN
// and its subjectAltName, each on a TLS port of its own.
const std::vector<ServerCertificate> kOtherCertificates = {
    {"/CN=127.0.0.1", "IP:127.0.0.2"}, // made for another address
    {"/CN=127.0.0.1", ""},
    {"/CN=127.0.0.2", "IP:127.0.0.1"},
    {"/CN=127.0.0.1", "IP:127.0.0.1", true},
};

class BridgeMqttTest : public ::testing::Test {
public:
    MosquittoBroker broker{kOtherCertificates};
    TemporaryFolder folder;
    // Three units: an energy meter with writable outputs, a gas meter and a
    // water meter.
    SimulatorProcess simulator{{"--control", "0", "--rate", "0", "--units", "3"}};
    SimulatorControl control{simulator};
    std::string ports[3] = {simulator.Port(), std::to_string(std::stoi(simulator.Port()) + 1),
                            std::to_string(std::stoi(simulator.Port()) + 2)};

    std::string Units(int units = 3) {
        const char* meters[] = {"meter = \"energy\"\npulses_per_unit = 1000\nstart_reading = 100\noutputs_writable = true\n",
                                "meter = \"gas\"\nunit_of_measurement = \"m³\"\npulses_per_unit = 100\n",
                                "meter = \"water\"\nunit_of_measurement = \"L\"\npulses_per_unit = 1\n"};
        std::string text;
        for (int unit = 0; unit < units; ++unit)
            text += "[[unit]]\naddress = \"127.0.0.1:" + ports[unit] + "\"\nname = \"Meter " + std::to_string(unit + 1) +
                    "\"\ninterval = 0.2\n" + meters[unit];
        return text;
    }
    std::string Config(const std::string& mqtt, int units = 3, const std::string& name = "bridge.toml") {
        return folder.Write(name, "ledger = \"" + folder.Path() + "/ledger.sqlite\"\n"
                                           "metrics_listen = \"127.0.0.1:0\"\n[mqtt]\nbridge_id = \"test\"\npublish_interval = 0.5\n" +
                                               mqtt + Units(units));
    }
    std::string PlainConfig(int units = 3) {
        return Config("broker = \"127.0.0.1:" + std::to_string(broker.PlainPort()) + "\"\n", units);
    }
    void Rate(int unit, int pulsesPerSecond) {
        control.Post("/units/" + ports[unit] + "/rate?pulses_per_second=" + std::to_string(pulsesPerSecond));
    }
    std::string Retained(const std::string& topic) {
        std::map<std::string, std::string> retained = MqttRetained(broker.PlainPort(), topic);
        return retained.count(topic) ? retained[topic] : "";
    }
    // The retained total of the unit comes to what the simulator counted.
    bool TotalComesToCounted(int unit) {
        Rate(unit, 0);
        return WaitFor([&] {
            return Retained(Topic(ports[unit], "total")) == std::to_string(control.Units()[unit].pulsesCounted);
        });
    }
};

TEST_F(BridgeMqttTest, TheRetainedTotalIsExactAndNeverFallsAcrossAKilledBridgeAndARestartedUnit) {
    const std::string total = Topic(ports[0], "total");
    MqttWatch watch(broker.PlainPort(), {total, "korrin/bridge/test/availability"});
    auto seen = [&](const std::string& topic, const std::string& payload) {
        return watch.WaitFor([&](const std::vector<MqttMessage>& messages) {
            return std::any_of(messages.begin(), messages.end(),
                               [&](const MqttMessage& m) { return m.topic == topic && m.payload == payload; });
        });
    };
    auto grows = [&] {
        const std::size_t before = Totals(watch.Messages(), total).size();
        return watch.WaitFor([&](const std::vector<MqttMessage>& messages) {
            return Totals(messages, total).size() > before + 2;
        });
    };
    const std::string config = PlainConfig();
    {
        Bridge bridge(config);
        ASSERT_FALSE(bridge.Port().empty()) << bridge.Printed();
        Rate(0, 300);
        ASSERT_TRUE(grows());
        bridge.Kill();
        EXPECT_TRUE(seen("korrin/bridge/test/availability", "offline")) << "the broker publishes the bridge's will";
    }
    Bridge bridge(config);
    ASSERT_TRUE(seen("korrin/bridge/test/availability", "online"));
    ASSERT_TRUE(grows());
    ASSERT_TRUE(TotalComesToCounted(0));
    control.Post("/units/" + ports[0] + "/restart");
    Rate(0, 300);
    ASSERT_TRUE(grows());
    EXPECT_TRUE(TotalComesToCounted(0)) << "after the unit's restart too";

    const std::vector<long long> totals = Totals(watch.Messages(), total);
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end())) << "a published total fell";
    const long long counted = control.Units()[0].pulsesCounted;
    char reading[32];
    std::snprintf(reading, sizeof reading, "%.3f", 100 + counted / 1000.0);
    EXPECT_EQ(Retained(Topic(ports[0], "reading")), reading) << "the start reading and the pulses over 1000";
    EXPECT_EQ(bridge.Stop(), 0);
    EXPECT_EQ(Retained("korrin/bridge/test/availability"), "offline") << "said on a clean stop too";
}

// A ledger new or lost while the broker keeps the total from before: MQTT's
// total stays there, said in the log and on /metrics, until the ledger's
// passes it; no pulse is made up to get there.
TEST_F(BridgeMqttTest, ANewLedgerPublishesNoTotalBelowTheBrokersAndSaysSo) {
    const std::string config = PlainConfig(1);
    const std::string total = Topic(ports[0], "total");
    {
        Bridge bridge(config);
        Rate(0, 1000);
        ASSERT_TRUE(WaitFor([&] {
            const std::string published = Retained(total);
            return !published.empty() && std::stoll(published) >= 500;
        }));
        ASSERT_TRUE(TotalComesToCounted(0));
        EXPECT_EQ(bridge.Stop(), 0);
    }
    const std::string before = Retained(total);
    const long long countedBefore = control.Units()[0].pulsesCounted; // not the new ledger's
    for (const char* file : {"/ledger.sqlite", "/ledger.sqlite-wal", "/ledger.sqlite-shm"})
        std::filesystem::remove(folder.Path() + file);
    MqttWatch watch(broker.PlainPort(), {total});
    Bridge bridge(config);
    EXPECT_TRUE(bridge.Said("the broker holds a total of " + before + " from before, above the ledger's 0")) << bridge.Printed();
    EXPECT_EQ(bridge.Sample("korrin_mqtt_held_total"), std::stod(before));
    EXPECT_EQ(bridge.Sample("korrin_pulses_total"), 0) << "the ledger's own total, from the take-over";
    Rate(0, 1000);
    EXPECT_TRUE(bridge.Said("the ledger's total has passed the broker's " + before + " from before"));
    Rate(0, 0);
    ASSERT_TRUE(WaitFor([&] {
        return Retained(total) == std::to_string(control.Units()[0].pulsesCounted - countedBefore);
    }));
    EXPECT_EQ(bridge.Sample("korrin_mqtt_held_total"), 0);
    const std::vector<long long> totals = Totals(watch.Messages(), total);
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.front(), std::stoll(before)) << "the broker's, retained";
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end())) << "a published total fell";
}

TEST_F(BridgeMqttTest, DiscoveryIsThereComesAgainForHomeAssistantAndGoesWithItsUnit) {
    Bridge bridge(PlainConfig());
    ASSERT_FALSE(bridge.Port().empty()) << bridge.Printed();
    // Each unit identified and read: its discovery names its model.
    std::map<std::string, std::string> configs;
    ASSERT_TRUE(WaitFor([&] {
        configs = MqttRetained(broker.PlainPort(), "homeassistant/#");
        return std::all_of(std::begin(ports), std::end(ports), [&](const std::string& port) {
            auto found = configs.find("homeassistant/sensor/korrin_127_0_0_1_" + port + "/reading/config");
            return found != configs.end() && nlohmann::json::parse(found->second)["device"].contains("model");
        });
    }));
    struct Expected {
        const char* deviceClass;
        const char* unit;
        int precision;
    } expected[] = {{"energy", "kWh", 3}, {"gas", "m³", 2}, {"water", "L", 0}};
    std::set<std::string> ids;
    for (int unit = 0; unit < 3; ++unit) {
        nlohmann::json reading =
            nlohmann::json::parse(configs["homeassistant/sensor/korrin_127_0_0_1_" + ports[unit] + "/reading/config"]);
        EXPECT_EQ(reading["device_class"], expected[unit].deviceClass);
        EXPECT_EQ(reading["unit_of_measurement"], expected[unit].unit);
        EXPECT_EQ(reading["suggested_display_precision"], expected[unit].precision);
        EXPECT_EQ(reading["state_class"], "total_increasing");
        EXPECT_EQ(reading["device"]["model"], "KV-10");
        EXPECT_EQ(Retained(reading["state_topic"]).empty(), false) << "the state its config names is there";
    }
    for (const auto& [topic, payload] : configs)
        EXPECT_TRUE(ids.insert(nlohmann::json::parse(payload)["unique_id"].get<std::string>()).second) << topic;
    EXPECT_EQ(configs.count("homeassistant/switch/korrin_127_0_0_1_" + ports[0] + "/output_1/config"), 1u);
    EXPECT_EQ(configs.count("homeassistant/switch/korrin_127_0_0_1_" + ports[1] + "/output_1/config"), 0u)
        << "no switch where outputs are not writable";

    // Home Assistant starting again finds every config anew.
    MqttWatch watch(broker.PlainPort(), {"homeassistant/+/+/+/config"});
    const std::size_t retained = watch.Messages().size();
    MqttPublish(broker.PlainPort(), "homeassistant/status", "online");
    EXPECT_TRUE(watch.WaitFor([&](const std::vector<MqttMessage>& messages) {
        return messages.size() >= retained + configs.size();
    })) << watch.Messages().size() - retained << " of " << configs.size() << " published again";
    EXPECT_EQ(bridge.Stop(), 0);

    // The water meter taken out of the configuration: its entities and states go.
    Bridge fewer(PlainConfig(2));
    const std::string water = "korrin_127_0_0_1_" + ports[2];
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& [topic, payload] : MqttRetained(broker.PlainPort(), "#"))
            if (topic.find(water) != std::string::npos || topic.find("127_0_0_1_" + ports[2]) != std::string::npos)
                return false;
        return true;
    })) << "the water meter's topics stay";
    EXPECT_FALSE(MqttRetained(broker.PlainPort(), "homeassistant/sensor/korrin_127_0_0_1_" + ports[0] + "/#").empty());
    EXPECT_TRUE(fewer.Said("unit 127_0_0_1_" + ports[2] + " is no longer configured"));
}

TEST_F(BridgeMqttTest, ABrokerThatWasAwayGetsTheCurrentState) {
    Bridge bridge(PlainConfig(1));
    Rate(0, 300);
    ASSERT_TRUE(WaitFor([&] {
        const std::string total = Retained(Topic(ports[0], "total"));
        return !total.empty() && total != "0";
    }));
    broker.Stop();
    EXPECT_TRUE(bridge.Said("connection lost"));
    // Counting goes on into the ledger while the broker is away.
    const long long before = control.Units()[0].pulsesCounted;
    ASSERT_TRUE(WaitFor([&] { return control.Units()[0].pulsesCounted > before + 300; }));
    Rate(0, 0);
    broker.Start(); // with none of the retained messages it had
    EXPECT_TRUE(TotalComesToCounted(0)) << bridge.Printed();
    EXPECT_EQ(Retained("korrin/bridge/test/availability"), "online");
    EXPECT_FALSE(MqttRetained(broker.PlainPort(), "homeassistant/#").empty()) << "the discovery comes back too";
}

std::string CliOutputs(const std::string& port) {
    ProgramRun run = RunProgram({KORRIN_CLI_PATH, "identify", "127.0.0.1:" + port});
    const std::size_t at = run.printed.find("outputs ");
    return at == std::string::npos ? run.printed : run.printed.substr(at + 8, 3);
}

TEST_F(BridgeMqttTest, AnOutputIsSwitchedFromMqttOnlyWhereWritable) {
    const int port = broker.PlainPort();
    // Left on the broker from before: it would switch the output again at
    // every connection.
    MqttPublish(port, Topic(ports[0], "output/1/set"), "ON", true);
    Bridge bridge(PlainConfig(2));
    EXPECT_TRUE(bridge.Said(Topic(ports[0], "output/1/set") + ": a retained command is not carried out"));
    MqttPublish(port, Topic(ports[0], "output/1/set"), "", true);
    ASSERT_TRUE(WaitFor([&] { return Retained(Topic(ports[1], "output/2")) == "OFF"; }));
    // Refused, each with a line in the log; none changes an output.
    struct Refused {
        std::string topic, payload;
        const char* said;
    } refused[] = {
        {Topic(ports[1], "output/2/set"), "ON", "the outputs of Meter 2 are not switched from MQTT (outputs_writable is false)"},
        {Topic(ports[0], "output/1/set"), "on please", "payload \"on please\" is neither ON nor OFF"},
        {Topic(ports[0], "output/7/set"), "ON", "the unit has no such output"},
        {Topic(ports[0], "pulse_mode/set"), "OFF", "not a command"},
        {Topic(ports[0], "set"), "ON", "not a command"},
        {"korrin/127_0_0_1_1/output/1/set", "ON", "no such unit"},
    };
    for (const Refused& r : refused) {
        MqttPublish(port, r.topic, r.payload);
        EXPECT_TRUE(bridge.Said(r.topic + ": " + r.said)) << r.topic;
    }
    EXPECT_EQ(CliOutputs(ports[0]), "000");
    EXPECT_EQ(CliOutputs(ports[1]), "000");

    MqttPublish(port, Topic(ports[0], "output/2/set"), "ON");
    EXPECT_TRUE(WaitFor([&] { return CliOutputs(ports[0]) == "010"; })) << bridge.Printed();
    EXPECT_TRUE(WaitFor([&] { return Retained(Topic(ports[0], "output/2")) == "ON"; })) << "the read-back published";
    MqttPublish(port, Topic(ports[0], "output/2/set"), "OFF");
    EXPECT_TRUE(WaitFor([&] { return Retained(Topic(ports[0], "output/2")) == "OFF"; }));
    EXPECT_EQ(CliOutputs(ports[0]), "000");
}

TEST_F(BridgeMqttTest, AWrongPasswordCaOrNameIsSaidPlainlyAndThePasswordNowhere) {
    const std::string password = folder.Write("password", broker.Password() + "\n");
    const std::string wrong = folder.Write("wrong-password", "not-" + broker.Password() + "\n");
    int configs = 0;
    auto tls = [&](const std::string& passwordFile, const std::string& ca, int port, const std::string& more = "") {
        return Config("broker = \"127.0.0.1:" + std::to_string(port) + "\"\nusername = \"" + broker.User() +
                          "\"\npassword_file = \"" + passwordFile + "\"\nca_file = \"" + ca + "\"\n" + more,
                      1, "bridge-" + std::to_string(++configs) + ".toml");
    };
    const std::string clientCertificate =
        "cert_file = \"" + broker.ClientCertFile() + "\"\nkey_file = \"" + broker.ClientKeyFile() + "\"\n";
    const int port = broker.TlsPort();
    struct Case {
        const char* what;
        std::string config;
        const char* said;
    } cases[] = {
        {"a wrong password", tls(wrong, broker.CaFile(), port),
         "refuses the connection: Connection Refused: not authorised"},
        {"a CA that did not sign the broker's certificate", tls(password, broker.WrongCaFile(), port),
         "certificate verify failed"},
        {"a certificate whose subjectAltName names another address and whose CN names the broker",
         tls(password, broker.CaFile(), broker.TlsPort(0)),
         "the broker's certificate does not name 127.0.0.1 in its subjectAltName (it names IP Address:127.0.0.2)"},
        {"a certificate that names the broker in its CN alone", tls(password, broker.CaFile(), broker.TlsPort(1)),
         "the broker's certificate does not name 127.0.0.1 in its subjectAltName (it has none, and the CN is not "
         "taken)"},
        {"a certificate whose subjectAltName names the broker and whose CN names another address",
         tls(password, broker.CaFile(), broker.TlsPort(2)), ": connected"},
        {"no client certificate, where the broker asks for one", tls(password, broker.CaFile(), broker.TlsPort(3)),
         "alert certificate required"},
        {"a client certificate, where the broker asks for one",
         tls(password, broker.CaFile(), broker.TlsPort(3), clientCertificate), ": connected"},
        {"all as it should be", tls(password, broker.CaFile(), port), ": connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bridge bridge(c.config);
        EXPECT_TRUE(bridge.Said(c.said)) << bridge.Printed() << broker.Log();
        if (std::string(c.said) != ": connected") {
            EXPECT_EQ(bridge.Printed().find(": connected"), std::string::npos) << bridge.Printed();
        }
        std::ifstream commandLine("/proc/" + std::to_string(bridge.Pid()) + "/cmdline", std::ios::binary);
        const std::string words((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(words.empty());
        EXPECT_EQ(words.find(broker.Password()), std::string::npos) << "in the process list";
        EXPECT_EQ(bridge.Stop(), 0);
        EXPECT_EQ(bridge.Printed().find(broker.Password()), std::string::npos) << bridge.Printed();
    }
    ProgramRun check = RunProgram({KORRIN_BRIDGE_PATH, "--config", tls(password, broker.CaFile(), port), "--check"});
    EXPECT_EQ(check.status, 0) << check.printed;
    EXPECT_EQ(check.printed.find(broker.Password()), std::string::npos) << check.printed;
    ProgramRun help = RunProgram({KORRIN_BRIDGE_PATH, "--help"});
    EXPECT_EQ(help.printed.find(broker.Password()), std::string::npos);
}

} // namespace
