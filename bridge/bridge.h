// korrin-bridge's state: the settings, the ledger, and every unit's
// conversation and figures, all on one io_context thread.
#pragma once

#include "bridge/commits.h"
#include "bridge/configuration.h"
#include "bridge/fleet.h"
#include "bridge/home_assistant.h"
#include "bridge/ledger.h"
#include "bridge/mqtt_link.h"
#include "unit_client/unit_client.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

// What a unit's MQTT state is made of, as last published: a reading that
// changes none of it publishes nothing and costs next to nothing.
struct PublishedFrom {
    bool up = false, read = false, pulseModeOn = false, running = false;
    int model = -1;
    std::uint8_t inputs = 0, outputs = 0;
    std::int64_t gaps = 0;
    // The counts, held back for the publish interval: the total, the rate
    // and the counting input, which blinks with the pulses.
    std::int64_t total = 0;
    double rate = 0;
    bool pulseInputLit = false;
    bool operator==(const PublishedFrom&) const = default;
};

// A unit's figures as one commit left them in the ledger.
struct Committed {
    UnitRecord record;
    GapTotals gaps;
    std::uint64_t batch = 0; // the transaction they went in (Commits)
};

// An output to switch at the unit's next reading, and who asked for it, for
// the log: "MQTT" or "Modbus".
struct OutputCommand {
    bool on = false;
    const char* from = "";
};

// One unit as the bridge reads it.
struct UnitRun {
    UnitRun(asio::io_context& io, const UnitSettings& settings)
        : settings(settings), address(settings.address.Text()), client(io.get_executor(), settings.address), tick(io) {}
    const UnitSettings& settings;
    const std::string address; // as text: the unit's key in the ledger
    UnitClient client;
    asio::steady_timer tick;

    // What is counted.
    UnitRecord record;          // as the readings reckon it
    Committed committed;        // as the ledger holds them
    Committed onDisk;           // as the last commit on disk left them, of those before committed
    // When record.readAt was, by the steady clock, once this process has read
    // the unit: the spans between its readings are measured from it.
    std::optional<Clock::time_point> readSteadily;
    double rate = 0;            // of a rate unit: pulses per second

    // How the readings go.
    struct Health {
        bool up = false;            // the last reading succeeded
        bool read = false;          // a reading has succeeded since the start
        std::uint64_t readings = 0; // that succeeded
        double readingSeconds = 0;  // the last reading's
        double lateness = 0;        // of the last reading behind its tick, in seconds
        std::uint64_t lateReadings = 0; // ticks a reading missed, still busy with the one before
        std::string problem;        // why the unit cannot be read; empty while it can
    } health;

    // What the last reading found besides the count, for MQTT.
    struct Found {
        UnitIdentity identity;
        std::uint8_t inputs = 0;    // DI1 in bit 0
        int pulseInput = -1;        // the counting input, 0 for DI1; -1 until read
        std::uint8_t outputs = 0;   // DO1 in bit 0
        bool pulseModeOn = false;
        bool running = false;
    } found;

    // Outputs asked for, for the next reading to switch; a command cuts
    // the wait for it short. Those waiting on them are told, once that
    // reading has switched and checked them, the outputs as the unit then
    // has them, or nothing if it failed: a command that a later one for the
    // same output undid before it was carried out finds its output as the
    // later one asked.
    struct Switching {
        std::map<int, OutputCommand> commands; // output → command
        std::vector<std::function<void(std::optional<std::uint8_t> outputs)>> waiting;
    } switching;

    // Its owner in the fleet, as the last shipment found it (bridge/fleet.cpp):
    // the reading carries out what is asked here at its next tick, as only
    // the reading changes the record.
    struct Owning {
        std::string other;  // another bridge that owns it: it is not read; empty otherwise
        bool letGo = false; // to be let go: handed over, or counted here while another owned it
        std::string why;    // of the letting go, for the log
        std::optional<UnitRecord> take; // a record handed over to this bridge, to count on from
        std::string takeFrom;           // the bridge that handed it over
        bool takeAnew = false;          // let go here, and this bridge's again with no record handed
    } owning;

    // MQTT's bookkeeping.
    struct Mqtt {
        std::map<std::string, std::string> published; // topic → payload, as the broker last got them
        std::optional<UnitIdentity> discovered;       // the identity the discovery went out with
        std::optional<Clock::time_point> countsPublished; // when its total, reading and rate last went out
        std::optional<PublishedFrom> publishedFrom;
        // The highest total the broker held for the unit from before: MQTT's
        // total is never published below it.
        std::int64_t brokerTotal = 0;
        bool heldAtBrokerTotal = false; // as last said in the log
    } mqtt;
};

struct Bridge {
    Bridge(asio::io_context& io, const BridgeSettings& settings, Ledger& ledger)
        : io(io), settings(settings), ledger(ledger), commits(io, ledger) {}
    asio::io_context& io;
    const BridgeSettings& settings;
    Ledger& ledger;
    Commits commits;
    std::vector<std::unique_ptr<UnitRun>> units;
    std::unique_ptr<MqttLink> mqtt; // none without [mqtt]
    std::unique_ptr<FleetShipping> fleet; // none without [fleet]
    // The broker's retained totals from before have all come since the
    // connection: until then no total is published.
    bool brokerTotalsKnown = false;
    // Every unit published anew, a few at a time (RepublishAll): how far it
    // has come, and whether another was asked for while it was under way.
    struct Republication {
        bool underWay = false;
        std::size_t next = 0;
        bool again = false;
    } republication;
    bool stopping = false;
    int reading = 0; // units whose conversation has not ended
    // Set when the ledger cannot be written: the bridge stops, as it must
    // not read a pulse it cannot keep.
    std::string ledgerFault;
};

// What /metrics and MQTT show of the unit: its figures as they are on disk,
// so that a power loss cannot take back a total once shown.
inline const Committed& Shown(const Bridge& bridge, const UnitRun& unit) {
    return unit.committed.batch <= bridge.commits.OnDisk() ? unit.committed : unit.onDisk;
}
// The rate /metrics and MQTT show of the unit: an exact unit's as its
// figures on disk have it, a rate unit's as last read.
inline double ShownRate(const UnitRun& unit, const Committed& shown) {
    return unit.settings.counting == Counting::Exact ? shown.record.rate : unit.rate;
}

// Reads the unit at its interval until the bridge stops: its pulses into
// the ledger for an exact unit, its rate for a rate unit.
asio::awaitable<void> ReadUnit(Bridge& bridge, UnitRun& unit);

// Publishes what changed of the unit since the broker last got it: its
// discovery when the unit first identifies itself, and its state.
void PublishUnit(Bridge& bridge, UnitRun& unit);
// The unit's discovery and state anew, as if the broker had none of them.
void PublishAnew(Bridge& bridge, UnitRun& unit);
// Every unit anew, paced by what the broker has acknowledged so that the
// readings go on and the library's queue stays small. Asked again while
// one is under way, it is folded into one more after it: Home Assistant
// announcing itself again and again costs two at most.
void RepublishAll(Bridge& bridge);
// On connecting: the bridge's subscriptions, then all it publishes.
void Connected(Bridge& bridge);
// A message from the broker: Home Assistant's status, a command for an
// output, the broker's totals from before, or the bridge's list of units.
void Receive(Bridge& bridge, const std::string& topic, const std::string& payload, bool retained);

// Stops every unit after its reading under way has been committed.
void StopReading(Bridge& bridge);
