#include "bridge/configuration.h"
#include "bridge/meters.h"
#include "net/networks.h"

#include <libpq-fe.h>
#include <toml.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

namespace {

using Value = toml::value;

const std::set<std::string> kTopKeys = {"ledger", "metrics_listen", "history_days", "unit", "mqtt", "fleet", "modbus"};
const std::set<std::string> kUnitKeys = {"address", "name", "counting", "interval", "meter", "pulses_per_unit",
                                         "unit_of_measurement", "start_reading", "outputs_writable", "modbus_block"};
const std::set<std::string> kModbusKeys = {"listen", "allow", "unit_id"};
const std::set<std::string> kMqttKeys = {"broker", "bridge_id", "client_id", "username", "password_file", "ca_file",
                                         "cert_file", "key_file", "discovery_prefix", "topic_prefix",
                                         "publish_interval"};
const std::set<std::string> kFleetKeys = {"database", "bridge", "site", "password_file", "ship_interval"};
constexpr int kMqttPort = 1883, kMqttTlsPort = 8883;
constexpr std::size_t kLongestBridgeId = 80; // so that the client id made of it stays within 100

// Gathers every fault with the line it is on, so that one run of --check
// names them all.
// The folder where systemd hands a service its credentials (LoadCredential=)
// while the service runs, and only then.
constexpr std::string_view kCredentialFolder = "/run/credentials/";
// PostgreSQL cuts a longer name short, and the bridge's rows would then not
// be its role's.
constexpr std::size_t kLongestRoleName = 63;

class Checker {
public:
    Checker(std::string path, std::vector<std::string>* credentialsAway)
        : path_(std::move(path)), credentialsAway_(credentialsAway) {}

    // Whether a file that cannot be read is a credential of a service that
    // is not running, when the file is only being checked: it is noted.
    bool CredentialAway(const std::string& file) {
        std::error_code ignored;
        if (!credentialsAway_ || !file.starts_with(kCredentialFolder) || std::filesystem::exists(file, ignored))
            return false;
        credentialsAway_->push_back(file);
        return true;
    }

    void Fail(const Value& where, const std::string& words) { Fail(static_cast<int>(where.location().line()), words); }
    void Fail(int line, const std::string& words) { faults_.emplace(line, words); }
    bool Clean() const { return faults_.empty(); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& [line, words] : faults_)
            lines.push_back(path_ + ":" + std::to_string(line) + ": " + words);
        return lines;
    }

    void RefuseUnknownKeys(const Value& table, const std::set<std::string>& known, const std::string& within) {
        for (const auto& [key, value] : table.as_table())
            if (!known.count(key))
                Fail(value, "unknown key \"" + key + "\"" + within);
    }
    const Value* Find(const Value& table, const char* key) {
        const auto& entries = table.as_table();
        auto found = entries.find(key);
        return found == entries.end() ? nullptr : &found->second;
    }
    std::optional<std::string> Text(const Value& table, const char* key) {
        const Value* value = Find(table, key);
        if (!value)
            return std::nullopt;
        if (!value->is_string()) {
            Fail(*value, std::string(key) + " must be a string in double quotes");
            return std::nullopt;
        }
        return value->as_string().str;
    }
    // A number from low to high, integer or not; nothing when absent or wrong.
    std::optional<double> Number(const Value& table, const char* key, double low, double high) {
        const Value* value = Find(table, key);
        if (!value)
            return std::nullopt;
        double number;
        if (value->is_integer())
            number = static_cast<double>(value->as_integer());
        else if (value->is_floating())
            number = value->as_floating();
        else {
            Fail(*value, std::string(key) + " must be a number");
            return std::nullopt;
        }
        if (!std::isfinite(number) || number < low || number > high) {
            char range[96];
            std::snprintf(range, sizeof range, " must be from %g to %g", low, high);
            Fail(*value, std::string(key) + range);
            return std::nullopt;
        }
        return number;
    }
    std::optional<bool> Flag(const Value& table, const char* key) {
        const Value* value = Find(table, key);
        if (!value)
            return std::nullopt;
        if (!value->is_boolean()) {
            Fail(*value, std::string(key) + " must be true or false");
            return std::nullopt;
        }
        return value->as_boolean();
    }

private:
    std::string path_;
    std::vector<std::string>* credentialsAway_;
    std::multimap<int, std::string> faults_; // by line
};

// A name goes into metric labels and, later, into topics and entity names:
// printable text of a sensible length.
bool PrintableName(const std::string& name) {
    return !name.empty() && name.size() <= 100 &&
           std::none_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// The address as a topic level and an id: 127.0.0.20:10003 becomes
// 127_0_0_20_10003, the same for as long as the unit keeps its address.
std::string TopicId(const UnitAddress& address) {
    std::string id = address.Text();
    std::replace_if(id.begin(), id.end(), [](char c) { return c == '.' || c == ':'; }, '_');
    return id;
}

// A topic prefix: levels of letters, digits, '_' and '-', no wildcards.
bool TopicPrefix(const std::string& text) {
    if (text.empty() || text.size() > 100 || text.front() == '/' || text.back() == '/' ||
        text.find("//") != std::string::npos)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c == '/'; });
}

// A host name or a dotted IPv4 address, then an optional port.
bool BrokerHost(const std::string& host) {
    return !host.empty() && host.size() <= 253 && host.front() != '-' && host.front() != '.' &&
           std::all_of(host.begin(), host.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

std::optional<std::string> FirstLine(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::string line;
    if (!stream || !std::getline(stream, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// One topic level of letters, digits, '_' and '-'.
bool TopicLevel(const std::string& level) {
    return !level.empty() && std::all_of(level.begin(), level.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-';
    });
}

std::optional<MqttSettings> ReadMqtt(Checker& check, const Value& table, const std::string& ledger) {
    MqttSettings mqtt;
    if (!table.is_table()) {
        check.Fail(table, "mqtt is a table: [mqtt]");
        return std::nullopt;
    }
    check.RefuseUnknownKeys(table, kMqttKeys, " in [mqtt]");
    auto text = [&](const char* key, std::string& into) {
        into = check.Text(table, key).value_or(into);
        return check.Find(table, key);
    };
    std::string broker;
    const Value* brokerValue = text("broker", broker);
    const Value* bridgeIdValue = text("bridge_id", mqtt.bridgeId);
    const Value* clientIdValue = text("client_id", mqtt.clientId);
    text("username", mqtt.username);
    std::string passwordFile;
    const Value* passwordValue = text("password_file", passwordFile);
    const Value* caValue = text("ca_file", mqtt.caFile);
    const Value* certValue = text("cert_file", mqtt.certFile);
    const Value* keyValue = text("key_file", mqtt.keyFile);
    const Value* discoveryValue = text("discovery_prefix", mqtt.discoveryPrefix);
    const Value* topicValue = text("topic_prefix", mqtt.topicPrefix);
    mqtt.publishInterval = check.Number(table, "publish_interval", 0, 3600).value_or(mqtt.publishInterval);

    mqtt.port = mqtt.caFile.empty() ? kMqttPort : kMqttTlsPort;
    const std::size_t colon = broker.rfind(':');
    mqtt.host = broker.substr(0, colon);
    bool sound = BrokerHost(mqtt.host);
    if (sound && colon != std::string::npos) {
        const std::string port = broker.substr(colon + 1);
        sound = !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), ::isdigit) &&
                std::stoi(port) >= 1 && std::stoi(port) <= 65535;
        if (sound)
            mqtt.port = std::stoi(port);
    }
    if (!brokerValue)
        check.Fail(table, "[mqtt] names no broker");
    else if (!sound)
        check.Fail(*brokerValue, "broker \"" + broker + "\" is not HOST or HOST:PORT, a port from 1 to 65535");
    if (!bridgeIdValue)
        mqtt.bridgeId = DerivedBridgeId(ledger);
    else if (!TopicLevel(mqtt.bridgeId) || mqtt.bridgeId.size() > kLongestBridgeId)
        check.Fail(*bridgeIdValue, "bridge_id must be 1 to " + std::to_string(kLongestBridgeId) +
                                       " letters, digits, _ and -");
    if (!clientIdValue)
        mqtt.clientId = "korrin-bridge-" + mqtt.bridgeId;
    else if (mqtt.clientId.empty() || mqtt.clientId.size() > 100)
        check.Fail(*clientIdValue, "client_id must be 1 to 100 characters");
    if (passwordValue) {
        std::optional<std::string> password = FirstLine(passwordFile);
        if (!password && !check.CredentialAway(passwordFile))
            check.Fail(*passwordValue, "password_file " + passwordFile + " cannot be read");
        else if (mqtt.username.empty())
            check.Fail(*passwordValue, "password_file needs a username");
        else if (password)
            mqtt.password = *password;
    }
    if (certValue && (mqtt.keyFile.empty() || mqtt.caFile.empty()))
        check.Fail(*certValue, "cert_file needs key_file and ca_file");
    if (keyValue && mqtt.certFile.empty())
        check.Fail(*keyValue, "key_file needs cert_file");
    for (const auto& [value, file] :
         {std::pair{caValue, mqtt.caFile}, std::pair{certValue, mqtt.certFile}, std::pair{keyValue, mqtt.keyFile}})
        if (value && !FirstLine(file) && !check.CredentialAway(file))
            check.Fail(*value, file + " cannot be read");
    if (!TopicPrefix(mqtt.discoveryPrefix))
        check.Fail(discoveryValue ? *discoveryValue : table, "discovery_prefix must be topic levels of letters, digits, _ and -");
    if (!TopicPrefix(mqtt.topicPrefix))
        check.Fail(topicValue ? *topicValue : table, "topic_prefix must be topic levels of letters, digits, _ and -");
    return mqtt;
}

// A connection string as libpq reads it: nothing when it cannot, with why.
// A password in it would stand in the clear in the file and the logs.
std::optional<std::string> ConnectionFault(const std::string& database) {
    char* why = nullptr;
    PQconninfoOption* options = PQconninfoParse(database.c_str(), &why);
    if (!options) {
        std::string words = why ? why : "out of memory";
        PQfreemem(why);
        while (!words.empty() && words.back() == '\n')
            words.pop_back();
        // libpq quotes the part it could not read, which may be a password
        // written without its key: only an unknown option's name is repeated.
        if (!words.starts_with("invalid connection option"))
            words = "its text is not repeated, as it may hold a password";
        return "database is no connection string libpq takes: " + words;
    }
    bool password = false;
    for (const PQconninfoOption* option = options; option->keyword; ++option)
        password = password || (std::strcmp(option->keyword, "password") == 0 && option->val);
    PQconninfoFree(options);
    if (password)
        return std::string("database holds a password in the clear; name a file that holds it with password_file");
    return std::nullopt;
}

// The keys a connection string sets, with their values.
std::map<std::string, std::string> ConnectionKeys(const std::string& database) {
    std::map<std::string, std::string> keys;
    PQconninfoOption* options = PQconninfoParse(database.c_str(), nullptr);
    for (const PQconninfoOption* option = options; option && option->keyword; ++option)
        if (option->val)
            keys[option->keyword] = option->val;
    PQconninfoFree(options);
    return keys;
}

// The files a connection string names for TLS, by their keys: a CA, a
// client certificate or key that cannot be read would only be found at the
// first connection.
std::vector<std::pair<std::string, std::string>> TlsFiles(const std::map<std::string, std::string>& keys) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* key : {"sslrootcert", "sslcert", "sslkey"})
        if (keys.count(key))
            files.emplace_back(key, keys.at(key));
    return files;
}

// A CA named is a server's certificate to be checked; yet under sslmode
// prefer, libpq's default, or allow, a certificate the CA did not sign is
// passed over by connecting again without TLS, and under disable TLS is not
// tried at all.
std::optional<std::string> TlsFallback(const std::map<std::string, std::string>& keys) {
    if (!keys.count("sslrootcert"))
        return std::nullopt;
    const std::string mode = keys.count("sslmode") ? keys.at("sslmode") : "prefer";
    if (mode != "disable" && mode != "allow" && mode != "prefer")
        return std::nullopt;
    return "database names an sslrootcert, but under sslmode " + mode +
           " a server whose certificate fails the check is spoken to without TLS: set sslmode=verify-full";
}

std::optional<FleetSettings> ReadFleet(Checker& check, const Value& table) {
    FleetSettings fleet;
    if (!table.is_table()) {
        check.Fail(table, "fleet is a table: [fleet]");
        return std::nullopt;
    }
    check.RefuseUnknownKeys(table, kFleetKeys, " in [fleet]");
    const Value* databaseValue = check.Find(table, "database");
    fleet.database = check.Text(table, "database").value_or("");
    if (!databaseValue)
        check.Fail(table, "[fleet] names no database");
    else if (std::optional<std::string> fault = databaseValue->is_string() ? ConnectionFault(fleet.database) : std::nullopt)
        check.Fail(*databaseValue, *fault);
    else {
        const std::map<std::string, std::string> keys = ConnectionKeys(fleet.database);
        for (const auto& [key, file] : TlsFiles(keys))
            if (!FirstLine(file) && !check.CredentialAway(file))
                check.Fail(*databaseValue, "database's " + key + " " + file + " cannot be read");
        if (std::optional<std::string> fault = TlsFallback(keys))
            check.Fail(*databaseValue, *fault);
    }
    const Value* bridgeValue = check.Find(table, "bridge");
    fleet.bridge = check.Text(table, "bridge").value_or("");
    if (!bridgeValue)
        check.Fail(table, "[fleet] names no bridge: this bridge's name in the fleet");
    else if (bridgeValue->is_string() && !PrintableName(fleet.bridge))
        check.Fail(*bridgeValue, "bridge must be 1 to 100 printable characters");
    else if (bridgeValue->is_string() && fleet.bridge.size() > kLongestRoleName)
        check.Fail(*bridgeValue, "bridge must be at most " + std::to_string(kLongestRoleName) +
                                     " bytes: it is the name of the bridge's role in the database");
    const Value* siteValue = check.Find(table, "site");
    fleet.site = check.Text(table, "site").value_or(fleet.site);
    if (siteValue && siteValue->is_string() && !PrintableName(fleet.site))
        check.Fail(*siteValue, "site must be 1 to 100 printable characters");
    if (std::optional<std::string> passwordFile = check.Text(table, "password_file")) {
        std::optional<std::string> password = FirstLine(*passwordFile);
        // An empty password is no password to libpq, which would look for
        // one in PGPASSWORD or ~/.pgpass instead.
        if (password && password->empty())
            check.Fail(*check.Find(table, "password_file"),
                       "password_file " + *passwordFile + " has no password on its first line");
        else if (password)
            fleet.password = *password;
        else if (!check.CredentialAway(*passwordFile))
            check.Fail(*check.Find(table, "password_file"), "password_file " + *passwordFile + " cannot be read");
    }
    fleet.shipInterval = check.Number(table, "ship_interval", 0.1, 3600).value_or(fleet.shipInterval);
    return fleet;
}

std::optional<ModbusSettings> ReadModbus(Checker& check, const Value& table) {
    ModbusSettings modbus;
    if (!table.is_table()) {
        check.Fail(table, "modbus is a table: [modbus]");
        return std::nullopt;
    }
    check.RefuseUnknownKeys(table, kModbusKeys, " in [modbus]");
    if (std::optional<std::string> listen = check.Text(table, "listen")) {
        std::string why;
        std::optional<Endpoint> endpoint = ParseEndpoint(*listen, kModbusPort, why);
        if (endpoint)
            modbus.listen = *endpoint;
        else
            check.Fail(*check.Find(table, "listen"), "listen \"" + *listen + "\": " + why);
    }
    if (const Value* allow = check.Find(table, "allow")) {
        if (!allow->is_array())
            check.Fail(*allow, "allow is a list of networks: allow = [\"127.0.0.0/8\"]");
        else
            for (const Value& entry : allow->as_array()) {
                std::optional<asio::ip::network_v4> network =
                    entry.is_string() ? ParseNetwork(entry.as_string().str) : std::nullopt;
                if (!network)
                    check.Fail(entry, "allow: not an IPv4 network (such as 127.0.0.0/8) or address (such as "
                                      "127.0.0.5)");
                else if (HasHostBits(*network))
                    check.Fail(entry, "allow: " + network->to_string() +
                                          " has bits outside the network's prefix; did you mean " +
                                          network->canonical().to_string() + "?");
                else
                    modbus.allow.push_back(*network);
            }
    }
    // A listen address other hosts reach answers them all unless told whom.
    if (modbus.allow.empty() && !modbus.listen.Tcp().address().is_loopback())
        check.Fail(check.Find(table, "listen") ? *check.Find(table, "listen") : table,
                   "listen " + modbus.listen.Text() + " answers other hosts; name the clients' networks with allow");
    if (std::optional<double> id = check.Number(table, "unit_id", 1, 247)) {
        if (*id != std::floor(*id))
            check.Fail(*check.Find(table, "unit_id"), "unit_id must be a whole number");
        modbus.unitId = static_cast<int>(*id);
    }
    return modbus;
}

// Every unit has a block of its own when the bridge serves Modbus, and none
// without: a block moved would have a PLC read another unit.
void CheckModbusBlocks(Checker& check, const Value& file, const BridgeSettings& settings) {
    const Value* units = check.Find(file, "unit");
    if (!units || !units->is_array())
        return;
    std::map<int, int> seen; // block → line
    std::size_t index = 0;
    for (const Value& table : units->as_array()) {
        if (!table.is_table() || index >= settings.units.size())
            continue;
        const UnitSettings& unit = settings.units[index++];
        const Value* block = check.Find(table, "modbus_block");
        if (!settings.modbus) {
            if (block)
                check.Fail(*block, "modbus_block needs [modbus]");
            continue;
        }
        if (!block) {
            check.Fail(table, "[[unit]] names no modbus_block; with [modbus] every unit has a block of its own");
            continue;
        }
        if (unit.modbusBlock == 0)
            continue; // its fault is named
        const int line = static_cast<int>(block->location().line());
        auto [first, fresh] = seen.emplace(unit.modbusBlock, line);
        if (!fresh)
            check.Fail(line, "modbus_block " + std::to_string(unit.modbusBlock) + " is taken, on line " +
                                 std::to_string(first->second));
    }
}

void ReadUnit(Checker& check, const Value& table, BridgeSettings& settings, std::map<std::string, int>& seen) {
    UnitSettings unit;
    unit.line = static_cast<int>(table.location().line());
    check.RefuseUnknownKeys(table, kUnitKeys, " in [[unit]]");
    std::optional<std::string> address = check.Text(table, "address");
    if (!address) {
        if (!check.Find(table, "address"))
            check.Fail(table, "[[unit]] names no address");
    } else {
        std::string why;
        std::optional<UnitAddress> parsed = ParseUnitAddress(*address, why);
        if (!parsed)
            check.Fail(*check.Find(table, "address"), "address \"" + *address + "\": " + why);
        else {
            unit.address = *parsed;
            const int line = static_cast<int>(check.Find(table, "address")->location().line());
            auto [first, fresh] = seen.emplace(unit.address.Text(), line);
            if (!fresh)
                check.Fail(line, "unit " + unit.address.Text() + " is listed twice, first on line " +
                                     std::to_string(first->second));
        }
    }
    unit.name = check.Text(table, "name").value_or(unit.address.Text());
    if (!PrintableName(unit.name))
        check.Fail(*check.Find(table, "name"), "name must be 1 to 100 printable characters");
    if (std::optional<std::string> counting = check.Text(table, "counting")) {
        if (*counting == "exact" || *counting == "rate")
            unit.counting = *counting == "exact" ? Counting::Exact : Counting::Rate;
        else
            check.Fail(*check.Find(table, "counting"), "counting must be \"exact\" or \"rate\"");
    }
    unit.interval = check.Number(table, "interval", 0.1, 3600).value_or(unit.interval);
    const MeterKind* meter = &kMeterKinds.front();
    if (std::optional<std::string> name = check.Text(table, "meter")) {
        if (const MeterKind* found = FindMeterKind(*name))
            meter = found;
        else
            check.Fail(*check.Find(table, "meter"), "meter must be " + MeterKindNames());
    }
    unit.meter = meter->name;
    unit.unitOfMeasurement = check.Text(table, "unit_of_measurement").value_or(meter->unitOfMeasurement);
    unit.pulsesPerUnit = check.Number(table, "pulses_per_unit", 1e-6, 1e9).value_or(unit.pulsesPerUnit);
    unit.startReading = check.Number(table, "start_reading", 0, 1e15).value_or(unit.startReading);
    unit.outputsWritable = check.Flag(table, "outputs_writable").value_or(unit.outputsWritable);
    if (std::optional<double> block = check.Number(table, "modbus_block", 1, kHighestModbusBlock)) {
        if (*block == std::floor(*block))
            unit.modbusBlock = static_cast<int>(*block);
        else
            check.Fail(*check.Find(table, "modbus_block"), "modbus_block must be a whole number");
    }
    if (!meter->dashboardUnits.empty() && !meter->dashboardUnits.count(unit.unitOfMeasurement)) {
        std::string known;
        for (const std::string& name : meter->dashboardUnits)
            known += (known.empty() ? "" : ", ") + name;
        check.Fail(check.Find(table, "unit_of_measurement") ? *check.Find(table, "unit_of_measurement") : table,
                   "unit_of_measurement for " + unit.meter + " meters must be one of " + known);
    }
    unit.topicId = TopicId(unit.address);
    settings.units.push_back(unit);
}

} // namespace

// The host name in [a-z0-9_-] and the FNV-1a digest of the ledger's absolute
// path: stable across restarts and upgrades, and different for every ledger
// of one host.
std::string DerivedBridgeId(const std::string& ledger) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !*host)
        std::strcpy(host, "korrin");
    std::string id;
    for (const char* c = host; *c && id.size() < kLongestBridgeId - 9; ++c)
        id += std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' ? static_cast<char>(std::tolower(*c)) : '_';
    std::uint32_t digest = 2166136261u;
    for (unsigned char c : std::filesystem::absolute(ledger).lexically_normal().string())
        digest = (digest ^ c) * 16777619u;
    char hex[10];
    std::snprintf(hex, sizeof hex, "_%08x", digest);
    return id + hex;
}

int ReadingPrecision(double pulsesPerUnit) {
    return std::clamp(static_cast<int>(std::ceil(std::log10(pulsesPerUnit) - 1e-9)), 0, 6);
}

std::string DefaultLedgerPath() {
    const char* state = std::getenv("STATE_DIRECTORY");
    std::string folder = state && *state ? std::string(state) : "/var/lib/korrin-bridge";
    // systemd lists several folders with colons when a unit names several.
    folder = folder.substr(0, folder.find(':'));
    return folder + "/ledger.sqlite";
}

std::optional<BridgeSettings> ReadConfiguration(const std::string& path, std::vector<std::string>& errors,
                                                std::vector<std::string>* credentialsAway) {
    Checker check(path, credentialsAway);
    Value file;
    {
        std::ifstream stream(path, std::ios::binary);
        if (!stream) {
            errors.push_back(path + ": cannot be read");
            return std::nullopt;
        }
        try {
            file = toml::parse(stream, path);
        } catch (const toml::syntax_error& error) {
            std::string words = error.what();
            words = words.substr(0, words.find('\n'));
            if (words.rfind("[error] ", 0) == 0)
                words.erase(0, 8);
            errors.push_back(path + ":" + std::to_string(error.location().line()) + ": " + words);
            return std::nullopt;
        }
    }
    BridgeSettings settings;
    check.RefuseUnknownKeys(file, kTopKeys, "");
    settings.ledger = check.Text(file, "ledger").value_or(DefaultLedgerPath());
    if (settings.ledger.empty())
        check.Fail(*check.Find(file, "ledger"), "ledger must name a file");
    if (std::optional<std::string> listen = check.Text(file, "metrics_listen")) {
        std::string why;
        std::optional<Endpoint> endpoint = ParseEndpoint(*listen, std::nullopt, why);
        if (endpoint)
            settings.metricsListen = *endpoint;
        else
            check.Fail(*check.Find(file, "metrics_listen"), "metrics_listen \"" + *listen + "\": " + why);
    }
    settings.historyDays = static_cast<int>(check.Number(file, "history_days", 1, 3660).value_or(settings.historyDays));
    if (const Value* units = check.Find(file, "unit")) {
        std::map<std::string, int> seen;
        if (!units->is_array())
            check.Fail(*units, "units are listed as [[unit]] tables");
        else
            for (const Value& unit : units->as_array()) {
                if (unit.is_table())
                    ReadUnit(check, unit, settings, seen);
                else
                    check.Fail(unit, "units are listed as [[unit]] tables");
            }
    }
    if (const Value* mqtt = check.Find(file, "mqtt"))
        settings.mqtt = ReadMqtt(check, *mqtt, settings.ledger);
    if (const Value* fleet = check.Find(file, "fleet"))
        settings.fleet = ReadFleet(check, *fleet);
    if (const Value* modbus = check.Find(file, "modbus"))
        settings.modbus = ReadModbus(check, *modbus);
    CheckModbusBlocks(check, file, settings);
    if (!check.Clean()) {
        errors = check.Lines();
        return std::nullopt;
    }
    return settings;
}
