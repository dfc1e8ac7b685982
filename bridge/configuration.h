// korrin-bridge's configuration: the TOML file that names the ledger, the
// metrics listener and every unit, read and checked whole before anything
// starts.
#pragma once

#include "bridge/meters.h"
#include "net/endpoint.h"
#include "unit_client/unit_address.h"

#include <optional>
#include <string>
#include <vector>

// How a unit's pulses are counted. Exact: the bridge keeps the unit in
// START-STOP and owns its measurement; every pulse counted reaches the total
// once. Rate: the unit's set-up is left alone and only its rate is read.
enum class Counting { Exact, Rate };

struct UnitSettings {
    UnitAddress address;
    std::string name;
    Counting counting = Counting::Exact;
    double interval = 1.0; // seconds between readings
    std::string meter = kMeterKinds.front().name;
    double pulsesPerUnit = 1;
    std::string unitOfMeasurement = kMeterKinds.front().unitOfMeasurement;
    double startReading = 0;
    bool outputsWritable = false; // whether MQTT and Modbus may switch its outputs
    std::string topicId;          // its part of every MQTT topic and id: the address in [a-z0-9_]
    int modbusBlock = 0;          // its block of the Modbus map, from 1; 0 without [modbus]
    int line = 0; // of its [[unit]] header, for later messages
};

// The meter's reading after so many pulses since the take-over.
inline double MeterReading(const UnitSettings& unit, std::int64_t pulses) {
    return unit.startReading + static_cast<double>(pulses) / unit.pulsesPerUnit;
}
// The digits after the point of a reading or a quantity: enough to show a
// single pulse.
int ReadingPrecision(double pulsesPerUnit);

// The MQTT broker the bridge publishes to. The password is read from its
// file at the start and never written anywhere.
struct MqttSettings {
    std::string host; // a dotted IPv4 address or a host name
    int port = 1883;
    // The bridge's own name on the broker: its availability and its list of
    // units are published under it, so that bridges sharing a broker and a
    // topic prefix never take each other's for their own. By default the
    // host name and a digest of the ledger's path: two bridges cannot share
    // a ledger, so only a copied set-up collides.
    std::string bridgeId;
    std::string clientId; // "korrin-bridge-<bridge id>" when the file names none
    std::string username;
    std::string password;
    std::string caFile, certFile, keyFile; // TLS when caFile is set
    std::string discoveryPrefix = "homeassistant";
    std::string topicPrefix = "korrin";
    // Seconds between publications of a unit's counts (total, reading, rate,
    // the counting input): Home Assistant records every state, and a
    // second's updates of many meters would fill its database; its energy
    // statistics are kept by the five minutes. Other states go out as they
    // change. Prometheus has the counts at every reading.
    double publishInterval = 30;
};

// The fleet's PostgreSQL database, where the bridge ships the history its
// ledger has committed. The ledger alone decides what is counted: the
// database may be away for any time and is sent what it missed when back.
struct FleetSettings {
    std::string database; // a libpq connection string, with no password in it
    std::string password; // read from password_file at the start, never written anywhere
    std::string bridge;   // this bridge's name in the fleet, unique in it
    std::string site = "default";
    double shipInterval = 10; // seconds between shipments
};

// The Modbus TCP server: where it listens, whom it answers and as which
// unit identifier.
constexpr std::uint16_t kModbusPort = 1502; // 502 is below 1024, which the service may not bind
constexpr int kHighestModbusBlock = 1023;    // blocks of 64 registers fill the 65,536 addresses
struct ModbusSettings {
    Endpoint listen{"127.0.0.1", kModbusPort};
    // The clients' networks; empty for a loopback listen, which only this
    // host reaches.
    std::vector<asio::ip::network_v4> allow;
    int unitId = 1;
};

struct BridgeSettings {
    std::string ledger;
    Endpoint metricsListen{"127.0.0.1", 19004};
    int historyDays = 400; // minutes of totals older than this are let go
    std::vector<UnitSettings> units;
    std::optional<MqttSettings> mqtt;
    std::optional<FleetSettings> fleet;
    std::optional<ModbusSettings> modbus;
};

// The ledger's place when the file names none: the service's state folder
// (STATE_DIRECTORY, as systemd sets it), else /var/lib/korrin-bridge.
std::string DefaultLedgerPath();

// The host name and a digest of the ledger's absolute path: the bridge's
// identity on the broker unless the file names one, and the mark of its
// ledger on its list of units whatever the identity.
std::string DerivedBridgeId(const std::string& ledger);

// Reads and checks the file. Nothing when anything is wrong; errors then
// holds one line per fault, "FILE:LINE: words", in the order of the file.
// With credentialsAway, for a check of the file while its service is
// stopped: the files it names under systemd's credential folder, which are
// there only while the service runs, are listed there when absent instead
// of failing the check.
std::optional<BridgeSettings> ReadConfiguration(const std::string& path, std::vector<std::string>& errors,
                                                std::vector<std::string>* credentialsAway = nullptr);
