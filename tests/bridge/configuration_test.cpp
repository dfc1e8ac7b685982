// korrin-bridge's configuration file: what it takes, its defaults, and a
// message with its line for every fault, all of them at once.
#include "bridge/configuration.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <regex>

#include <unistd.h>

namespace {

std::optional<BridgeSettings> Read(const std::string& text, std::vector<std::string>& errors) {
    TemporaryFolder folder;
    return ReadConfiguration(folder.Write("bridge.toml", text), errors);
}

TEST(BridgeConfigurationTest, AWholeFileIsTakenAsWritten) {
    std::vector<std::string> errors;
    std::optional<BridgeSettings> settings = Read(R"(
ledger = "/tmp/ledger.sqlite"
metrics_listen = "127.0.0.1:19114"
history_days = 30
[[unit]]
address = "127.0.0.1:10003"
name = "Hall 1 main meter"
counting = "exact"
interval = 0.5
meter = "energy"
pulses_per_unit = 1000
unit_of_measurement = "kWh"
start_reading = 1234.5
[[unit]]
address = "127.0.0.2"
counting = "rate"
meter = "water"
)", errors);
    ASSERT_TRUE(settings) << (errors.empty() ? "" : errors.front());
    EXPECT_EQ(settings->ledger, "/tmp/ledger.sqlite");
    EXPECT_EQ(settings->metricsListen.Text(), "127.0.0.1:19114");
    EXPECT_EQ(settings->historyDays, 30);
    ASSERT_EQ(settings->units.size(), 2u);
    const UnitSettings& hall = settings->units[0];
    EXPECT_EQ(hall.address.Text(), "127.0.0.1:10003");
    EXPECT_EQ(hall.name, "Hall 1 main meter");
    EXPECT_EQ(hall.counting, Counting::Exact);
    EXPECT_DOUBLE_EQ(hall.interval, 0.5);
    EXPECT_DOUBLE_EQ(hall.pulsesPerUnit, 1000);
    EXPECT_DOUBLE_EQ(hall.startReading, 1234.5);
    const UnitSettings& water = settings->units[1];
    EXPECT_EQ(water.address.Text(), "127.0.0.2:10003") << "the unit's port when none is named";
    EXPECT_EQ(water.name, "127.0.0.2:10003") << "a unit without a name goes by its address";
    EXPECT_EQ(water.counting, Counting::Rate);
    EXPECT_EQ(water.unitOfMeasurement, "m³") << "each meter has its own unit";
    EXPECT_DOUBLE_EQ(water.interval, 1);
    EXPECT_DOUBLE_EQ(water.pulsesPerUnit, 1) << "a pulse a unit when none is given";
    EXPECT_DOUBLE_EQ(water.startReading, 0);
}

TEST(BridgeConfigurationTest, TheLedgerGoesToTheServicesStateFolderByDefault) {
    std::vector<std::string> errors;
    setenv("STATE_DIRECTORY", "/var/lib/somewhere", 1);
    std::optional<BridgeSettings> settings = Read("", errors);
    unsetenv("STATE_DIRECTORY");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->ledger, "/var/lib/somewhere/ledger.sqlite");
    EXPECT_EQ(settings->metricsListen.Text(), "127.0.0.1:19004");
    EXPECT_TRUE(settings->units.empty());
}

TEST(BridgeConfigurationTest, EveryFaultIsNamedWithItsLine) {
    struct Case {
        const char* text;
        std::vector<std::string> errors; // after "FILE:"
    } cases[] = {
        {"ledger = \"x\"\nlegder = \"y\"\n", {"2: unknown key \"legder\""}},
        {"[[unit]]\naddress = \"127.0.0.1\"\nintervall = 2\n", {"3: unknown key \"intervall\" in [[unit]]"}},
        {"[[unit]]\naddress = \"127.0.0.1:10003\"\n[[unit]]\naddress = \"127.0.0.1\"\n",
         {"4: unit 127.0.0.1:10003 is listed twice, first on line 2"}},
        {"[[unit]]\naddress = \"localhost:10003\"\n", {"2: address \"localhost:10003\": "}},
        {"[[unit]]\nname = \"no address\"\n", {"1: [[unit]] names no address"}},
        {"[[unit]]\naddress = \"127.0.0.1\"\ninterval = 0\n", {"3: interval must be from 0.1 to 3600"}},
        {"[[unit]]\naddress = \"127.0.0.1\"\ninterval = \"1\"\n", {"3: interval must be a number"}},
        {"[[unit]]\naddress = \"127.0.0.1\"\npulses_per_unit = -5\n", {"3: pulses_per_unit must be from"}},
        {"[[unit]]\naddress = \"127.0.0.1\"\ncounting = \"approximate\"\n", {"3: counting must be \"exact\" or \"rate\""}},
        {"[[unit]]\naddress = \"127.0.0.1\"\nmeter = \"heat\"\n", {"3: meter must be"}},
        {"[[unit]]\naddress = \"127.0.0.1\"\nname = \"\"\n", {"3: name must be 1 to 100 printable characters"}},
        {"metrics_listen = \"127.0.0.1\"\n", {"1: metrics_listen \"127.0.0.1\": "}},
        {"history_days = 0\n", {"1: history_days must be from 1 to 3660"}},
        {"unit = 3\n", {"1: units are listed as [[unit]] tables"}},
        {"ledger = \n", {"1: "}},
        {"[[unit]]\naddress = \"127.0.0.1\"\nmeter = \"water\"\nunit_of_measurement = \"kWh\"\n",
         {"4: unit_of_measurement for water meters must be one of"}},
        {"[[unit]]\naddress = \"127.0.0.1\"\noutputs_writable = \"yes\"\n", {"3: outputs_writable must be true or false"}},
        {"[mqtt]\nclient_id = \"x\"\n", {"1: [mqtt] names no broker"}},
        {"[mqtt]\nbroker = \"127.0.0.1:0\"\n", {"2: broker \"127.0.0.1:0\" is not HOST or HOST:PORT"}},
        {"[mqtt]\nbroker = \"127.0.0.1\"\nbridge_id = \"hall/1\"\n", {"3: bridge_id must be 1 to 80 letters, digits, _ and -"}},
        {"[mqtt]\nbroker = \"127.0.0.1\"\nclient_id = \"\"\n", {"3: client_id must be 1 to 100 characters"}},
        {"[mqtt]\nbroker = \"bad host:1883\"\n", {"2: broker \"bad host:1883\""}},
        {"[mqtt]\nbroker = \"127.0.0.1\"\npassword_file = \"/nonexistent/password\"\nusername = \"u\"\n",
         {"3: password_file /nonexistent/password cannot be read"}},
        {"[mqtt]\nbroker = \"127.0.0.1\"\ncert_file = \"/etc/hostname\"\n", {"3: cert_file needs key_file and ca_file"}},
        {"[mqtt]\nbroker = \"127.0.0.1\"\nkey_file = \"/etc/hostname\"\n", {"3: key_file needs cert_file"}},
        {"[mqtt]\nbroker = \"127.0.0.1\"\ntopic_prefix = \"korrin/#\"\n", {"3: topic_prefix must be"}},
        {"[mqtt]\nbroker = \"127.0.0.1\"\ndiscovery_prefix = \"\"\n", {"3: discovery_prefix must be"}},
        {"[mqtt]\nbroker = \"127.0.0.1\"\npassword = \"secret\"\n", {"3: unknown key \"password\" in [mqtt]"}},
        {"mqtt = \"127.0.0.1\"\n", {"1: mqtt is a table: [mqtt]"}},
        {"[fleet]\nbridge = \"hall-1\"\n", {"1: [fleet] names no database"}},
        {"[fleet]\ndatabase = \"host=127.0.0.1\"\n", {"1: [fleet] names no bridge"}},
        {"[fleet]\ndatabase = \"host=127.0.0.1 colour=red\"\nbridge = \"hall-1\"\n",
         {"2: database is no connection string libpq takes: invalid connection option \"colour\""}},
        {"[fleet]\ndatabase = \"host=127.0.0.1 password hunter2\"\nbridge = \"hall-1\"\n",
         {"2: database is no connection string libpq takes: its text is not repeated, as it may hold a password"}},
        {"[fleet]\ndatabase = \"postgresql://korrin:hunter%zz@127.0.0.1/plant\"\nbridge = \"hall-1\"\n",
         {"2: database is no connection string libpq takes: its text is not repeated"}},
        {"[fleet]\ndatabase = \"host=127.0.0.1 password=secret\"\nbridge = \"hall-1\"\n",
         {"2: database holds a password in the clear; name a file that holds it with password_file"}},
        {"[fleet]\ndatabase = \"postgresql://korrin:secret@127.0.0.1/plant\"\nbridge = \"hall-1\"\n",
         {"2: database holds a password in the clear"}},
        {"[fleet]\ndatabase = \"host=127.0.0.1\"\nbridge = \"\"\n", {"3: bridge must be 1 to 100 printable characters"}},
        {"[fleet]\ndatabase = \"host=127.0.0.1\"\nbridge = \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\"\n",
         {"3: bridge must be at most 63 bytes: it is the name of the bridge's role in the database"}},
        {"[fleet]\ndatabase = \"host=127.0.0.1 sslmode=verify-full sslrootcert=/nonexistent/ca.pem\"\nbridge = \"b\"\n",
         {"2: database's sslrootcert /nonexistent/ca.pem cannot be read"}},
        {"[fleet]\ndatabase = \"host=127.0.0.1 sslcert=/etc/hostname sslkey=/nonexistent/key.pem\"\nbridge = \"b\"\n",
         {"2: database's sslkey /nonexistent/key.pem cannot be read"}},
        {"[fleet]\ndatabase = \"host=127.0.0.1 sslrootcert=/etc/hostname\"\nbridge = \"b\"\n",
         {"2: database names an sslrootcert, but under sslmode prefer a server whose certificate fails the check is "
          "spoken to without TLS: set sslmode=verify-full"}},
        {"[fleet]\ndatabase = \"postgresql://127.0.0.1/plant?sslmode=allow&sslrootcert=/etc/hostname\"\n"
         "bridge = \"b\"\n",
         {"2: database names an sslrootcert, but under sslmode allow"}},
        {"[fleet]\ndatabase = \"host=127.0.0.1\"\nbridge = \"hall-1\"\nsite = \"\"\n",
         {"4: site must be 1 to 100 printable characters"}},
        {"[fleet]\ndatabase = \"host=127.0.0.1\"\nbridge = \"hall-1\"\npassword_file = \"/nonexistent/password\"\n",
         {"4: password_file /nonexistent/password cannot be read"}},
        {"[fleet]\ndatabase = \"host=127.0.0.1\"\nbridge = \"hall-1\"\nship_interval = 0\n",
         {"4: ship_interval must be from 0.1 to 3600"}},
        {"[fleet]\ndatabase = \"host=127.0.0.1\"\nbridge = \"hall-1\"\npassword = \"secret\"\n",
         {"4: unknown key \"password\" in [fleet]"}},
        {"fleet = \"host=127.0.0.1\"\n", {"1: fleet is a table: [fleet]"}},
        // Several faults: every one, in the order of the file.
        {"colour = 1\n[[unit]]\naddress = \"127.0.0.1\"\ninterval = -1\nmeter = \"heat\"\n",
         {"1: unknown key \"colour\"", "4: interval must be", "5: meter must be"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> errors;
        TemporaryFolder folder;
        const std::string file = folder.Write("bridge.toml", c.text);
        EXPECT_FALSE(ReadConfiguration(file, errors)) << c.text;
        ASSERT_EQ(errors.size(), c.errors.size()) << c.text << (errors.empty() ? "" : errors.front());
        for (std::size_t i = 0; i < errors.size(); ++i) {
            EXPECT_EQ(errors[i].rfind(file + ":" + c.errors[i], 0), 0u) << errors[i];
            EXPECT_EQ(errors[i].find("hunter"), std::string::npos) << "a password repeated: " << errors[i];
        }
    }
}

TEST(BridgeConfigurationTest, TheBrokerIsTakenWithItsPasswordFromItsFile) {
    TemporaryFolder folder;
    const std::string password = folder.Write("password", "s3cret words\n");
    const std::string ca = folder.Write("ca.pem", "-----BEGIN CERTIFICATE-----\n");
    std::vector<std::string> errors;
    std::optional<BridgeSettings> settings = ReadConfiguration(folder.Write("bridge.toml", R"(
[mqtt]
broker = "broker.plant.example"
client_id = "bridge-hall-1"
username = "korrin"
password_file = ")" + password + R"("
ca_file = ")" + ca + R"("
topic_prefix = "plant/korrin"
publish_interval = 5
[[unit]]
address = "127.0.0.1:10003"
outputs_writable = true
)"),
                                                              errors);
    ASSERT_TRUE(settings) << (errors.empty() ? "" : errors.front());
    ASSERT_TRUE(settings->mqtt);
    const MqttSettings& mqtt = *settings->mqtt;
    EXPECT_EQ(mqtt.host, "broker.plant.example");
    EXPECT_EQ(mqtt.port, 8883) << "TLS's port when none is named and a CA is";
    EXPECT_EQ(mqtt.clientId, "bridge-hall-1");
    EXPECT_EQ(mqtt.password, "s3cret words") << "the file's first line, without its line end";
    EXPECT_EQ(mqtt.discoveryPrefix, "homeassistant");
    EXPECT_EQ(mqtt.topicPrefix, "plant/korrin");
    EXPECT_DOUBLE_EQ(mqtt.publishInterval, 5);
    EXPECT_TRUE(settings->units[0].outputsWritable);
    EXPECT_EQ(settings->units[0].topicId, "127_0_0_1_10003");

    settings = Read("[mqtt]\nbroker = \"127.0.0.1:1884\"\n[[unit]]\naddress = \"127.0.0.1\"\n", errors);
    ASSERT_TRUE(settings && settings->mqtt);
    EXPECT_EQ(settings->mqtt->port, 1884);
    EXPECT_EQ(settings->mqtt->topicPrefix, "korrin");
    EXPECT_DOUBLE_EQ(settings->mqtt->publishInterval, 30);
    EXPECT_FALSE(settings->units[0].outputsWritable) << "outputs are only read unless the file says otherwise";
}

// The packaged service hands the password and key over as systemd
// credentials, which exist only while it runs: a check of the file while it
// is stopped names them instead of failing, and a run without them fails.
// Two bridges of one host have two ledgers, and so two identities on the
// broker; the client id follows the identity unless the file names one.
TEST(BridgeConfigurationTest, TheBridgesIdentityOnTheBrokerComesFromItsHostAndLedger) {
    TemporaryFolder folder;
    auto mqtt = [&](const std::string& ledger, const std::string& keys) {
        std::vector<std::string> errors;
        std::optional<BridgeSettings> settings = ReadConfiguration(
            folder.Write("bridge.toml", "ledger = \"" + ledger + "\"\n[mqtt]\nbroker = \"127.0.0.1\"\n" + keys), errors);
        EXPECT_TRUE(settings) << (errors.empty() ? "" : errors.front());
        return settings ? *settings->mqtt : MqttSettings{};
    };
    const MqttSettings first = mqtt("/var/lib/korrin-bridge/ledger.sqlite", "");
    EXPECT_EQ(first.bridgeId, mqtt("/var/lib/korrin-bridge/ledger.sqlite", "").bridgeId) << "the same at every start";
    EXPECT_NE(first.bridgeId, mqtt("/var/lib/korrin-bridge-2/ledger.sqlite", "").bridgeId);
    EXPECT_TRUE(std::regex_match(first.bridgeId, std::regex("[a-z0-9_-]+_[0-9a-f]{8}"))) << first.bridgeId;
    EXPECT_EQ(first.clientId, "korrin-bridge-" + first.bridgeId);
    const MqttSettings named = mqtt("/var/lib/korrin-bridge/ledger.sqlite", "bridge_id = \"hall-1\"\n");
    EXPECT_EQ(named.bridgeId, "hall-1");
    EXPECT_EQ(named.clientId, "korrin-bridge-hall-1");
    EXPECT_EQ(mqtt("/var/lib/korrin-bridge/ledger.sqlite", "client_id = \"x\"\n").clientId, "x");
}

TEST(BridgeConfigurationTest, AFleetPasswordFileWhoseFirstLineIsEmptyIsAFault) {
    TemporaryFolder folder;
    const std::string password = folder.Write("fleet-password", "\nthe password on the line after\n");
    const std::string file = folder.Write("bridge.toml", "[fleet]\ndatabase = \"host=127.0.0.1\"\nbridge = \"hall-1\"\n"
                                                         "password_file = \"" + password + "\"\n");
    std::vector<std::string> errors;
    EXPECT_FALSE(ReadConfiguration(file, errors));
    EXPECT_EQ(errors,
              std::vector<std::string>{file + ":4: password_file " + password + " has no password on its first line"});
}

TEST(BridgeConfigurationTest, TheFleetsDatabaseIsTakenWithItsPasswordFromItsFile) {
    TemporaryFolder folder;
    const std::string password = folder.Write("fleet-password", "s3cret words\n");
    std::vector<std::string> errors;
    std::optional<BridgeSettings> settings = ReadConfiguration(folder.Write("bridge.toml", R"(
[fleet]
database = "host=127.0.0.2,127.0.0.3 target_session_attrs=read-write dbname=plant user=hall_1 sslmode=verify-full"
bridge = "hall-1"
site = "north"
password_file = ")" + password + R"("
ship_interval = 30
)"), errors);
    ASSERT_TRUE(settings) << (errors.empty() ? "" : errors.front());
    ASSERT_TRUE(settings->fleet);
    EXPECT_EQ(settings->fleet->database,
              "host=127.0.0.2,127.0.0.3 target_session_attrs=read-write dbname=plant user=hall_1 sslmode=verify-full");
    EXPECT_EQ(settings->fleet->bridge, "hall-1");
    EXPECT_EQ(settings->fleet->site, "north");
    EXPECT_EQ(settings->fleet->password, "s3cret words");
    EXPECT_DOUBLE_EQ(settings->fleet->shipInterval, 30);
    settings = ReadConfiguration(folder.Write("plain.toml", "[fleet]\ndatabase = \"host=127.0.0.1\"\nbridge = \"b\"\n"),
                                 errors);
    ASSERT_TRUE(settings && settings->fleet);
    EXPECT_EQ(settings->fleet->site, "default");
    EXPECT_DOUBLE_EQ(settings->fleet->shipInterval, 10);
    EXPECT_TRUE(settings->fleet->password.empty());
}

TEST(BridgeConfigurationTest, TheServicesCredentialsAreNotNeededForACheck) {
    TemporaryFolder folder;
    const std::string credentials = "/run/credentials/korrin-bridge-test-" + std::to_string(getpid()) + ".service/";
    const std::string config = folder.Write("bridge.toml", "[mqtt]\nbroker = \"127.0.0.1\"\nusername = \"korrin\"\n"
                                                           "password_file = \"" + credentials + "mqtt-password\"\n"
                                                           "ca_file = \"" + folder.Write("ca.pem", "CA\n") + "\"\n"
                                                           "cert_file = \"" + folder.Write("client.pem", "cert\n") + "\"\n"
                                                           "key_file = \"" + credentials + "mqtt-key\"\n"
                                                           "[fleet]\ndatabase = \"host=127.0.0.1\"\nbridge = \"b\"\n"
                                                           "password_file = \"" + credentials + "fleet-password\"\n");
    std::vector<std::string> errors, away;
    std::optional<BridgeSettings> settings = ReadConfiguration(config, errors, &away);
    ASSERT_TRUE(settings) << (errors.empty() ? "" : errors.front());
    EXPECT_EQ(away, (std::vector<std::string>{credentials + "mqtt-password", credentials + "mqtt-key",
                                              credentials + "fleet-password"}));
    EXPECT_FALSE(ReadConfiguration(config, errors)) << "a run needs them";
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("password_file " + credentials + "mqtt-password cannot be read"), std::string::npos);
    // Elsewhere a missing file fails a check as before.
    away.clear();
    EXPECT_FALSE(ReadConfiguration(folder.Write("other.toml", "[mqtt]\nbroker = \"127.0.0.1\"\nusername = \"korrin\"\n"
                                                              "password_file = \"" + folder.Path() + "/absent\"\n"),
                                   errors, &away));
    EXPECT_TRUE(away.empty());
}

TEST(BridgeConfigurationTest, AMissingFileIsSaidSo) {
    std::vector<std::string> errors;
    EXPECT_FALSE(ReadConfiguration("/nonexistent/bridge.toml", errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "/nonexistent/bridge.toml: cannot be read");
}

} // namespace
