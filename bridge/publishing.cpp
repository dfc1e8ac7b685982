// What the bridge publishes to MQTT and what it takes from there: every
// unit's discovery and state, published when they change and only from what
// the ledger holds on disk, never a total below one the broker held before,
// the list of the bridge's own units, and the outputs switched on command.
#include "bridge/bridge.h"
#include "protocol/reply_decoding.h"
#include "protocol/unit_models.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <unistd.h>

namespace {

constexpr std::size_t kPayloadShown = 40; // of a payload refused, in the log

std::string OnOff(bool on) { return on ? "ON" : "OFF"; }

std::string Fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string UtcTime(double seconds) {
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string LastGap(const Gap& gap) {
    nlohmann::ordered_json json = {{"start", UtcTime(gap.start)},
                                   {"end", UtcTime(gap.end)},
                                   {"seconds", std::round((gap.end - gap.start) * 1000) / 1000},
                                   {"estimated_pulses", std::llround(gap.estimate)},
                                   {"why", gap.why}};
    return json.dump();
}

// Whether the unit's total may go out: the broker's totals from before are
// known, and the ledger's is not below the unit's. A new ledger, or one lost,
// would otherwise publish a fall to 0, which Home Assistant takes for a new
// meter.
bool TotalPublished(const Bridge& bridge, const UnitRun& unit) {
    return bridge.brokerTotalsKnown && Shown(bridge, unit).record.total >= unit.mqtt.brokerTotal;
}

// The unit's state topics as they stand. The totals are those on disk, so
// that a total once published is in the ledger and never goes back.
std::map<std::string, std::string> State(const Bridge& bridge, const UnitRun& unit) {
    const MqttSettings& mqtt = *bridge.settings.mqtt;
    const UnitSettings& settings = unit.settings;
    const Committed& shown = Shown(bridge, unit);
    std::map<std::string, std::string> state;
    auto put = [&](const std::string& topic, const std::string& payload) {
        state[UnitTopic(mqtt, settings.topicId, topic)] = payload;
    };
    put(state_topic::kAvailability, unit.health.up ? "online" : "offline");
    if (settings.counting == Counting::Exact) {
        if (TotalPublished(bridge, unit)) {
            put(state_topic::kTotal, std::to_string(shown.record.total));
            put(state_topic::kReading,
                Fixed(MeterReading(settings, shown.record.total), ReadingPrecision(settings.pulsesPerUnit)));
        }
        put(state_topic::kGaps, std::to_string(shown.gaps.gaps));
        if (shown.gaps.last)
            put(state_topic::kLastGap, LastGap(*shown.gaps.last));
    }
    if (!unit.health.read)
        return state;
    put(state_topic::kRate, RatePayload(ShownRate(unit, shown)));
    put(state_topic::kPulseMode, OnOff(unit.found.pulseModeOn));
    put(state_topic::kCounting, OnOff(unit.found.running));
    const int model = unit.found.identity.model;
    for (int input = 0; input < InputsReported(model); ++input)
        put(state_topic::Input(input), OnOff((unit.found.inputs >> input) & 1));
    const int outputs = KnownModel(model) ? OutputsOf(model) : 0;
    for (int output = 0; output < outputs; ++output)
        put(state_topic::Output(output), OnOff(OutputLit(unit.found.outputs, output)));
    return state;
}

void Say(const std::string& topic, const std::string& words) {
    std::fprintf(stderr, "korrin-bridge: MQTT %s: %s\n", topic.c_str(), words.c_str());
}

// Says when the unit's total is held at the broker's from before, and when
// it goes on again.
void SayHeld(const Bridge& bridge, UnitRun& unit) {
    const bool held = bridge.brokerTotalsKnown && unit.settings.counting == Counting::Exact &&
                      !TotalPublished(bridge, unit);
    if (held == unit.mqtt.heldAtBrokerTotal)
        return;
    unit.mqtt.heldAtBrokerTotal = held;
    const std::string brokerTotal = std::to_string(unit.mqtt.brokerTotal);
    const std::string words =
        held ? "the broker holds a total of " + brokerTotal + " from before, above the ledger's " +
                   std::to_string(Shown(bridge, unit).record.total) +
                   ": the ledger is new, or was lost or put back. MQTT's total stays at " + brokerTotal +
                   " until the ledger's passes it; no pulse is made up"
             : "the ledger's total has passed the broker's " + brokerTotal + " from before: MQTT's total goes on";
    std::fprintf(stderr, "korrin-bridge: %s (%s): %s\n", unit.address.c_str(), unit.settings.name.c_str(),
                 words.c_str());
}

// A retained total from before the connection: the unit's is not published
// below it.
void BrokerTotal(UnitRun& unit, const std::string& payload) {
    std::int64_t total = 0;
    const char* end = payload.data() + payload.size();
    auto [rest, fault] = std::from_chars(payload.data(), end, total);
    if (fault == std::errc() && rest == end)
        unit.mqtt.brokerTotal = std::max(unit.mqtt.brokerTotal, total);
}

UnitRun* FindUnit(Bridge& bridge, const std::string& topicId) {
    for (auto& unit : bridge.units)
        if (unit->settings.topicId == topicId)
            return unit.get();
    return nullptr;
}

std::string HostName() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// This run of the bridge, in its list of units: a list from another run
// that comes while this one is connected is another bridge with the same
// identity.
const std::string& Run() {
    static const std::string run = [] {
        std::random_device random;
        char text[17];
        std::snprintf(text, sizeof text, "%08x%08x", random(), random());
        return std::string(text);
    }();
    return run;
}

// The bridge's own "online", published before it subscribed, comes back
// after every retained total and its list of units from before: the totals
// may go out now, and its list as it is now.
void BrokerTotalsKnown(Bridge& bridge) {
    if (bridge.brokerTotalsKnown)
        return;
    bridge.brokerTotalsKnown = true;
    const MqttSettings& mqtt = *bridge.settings.mqtt;
    // The bridge's own totals would come back to it from here on.
    bridge.mqtt->Unsubscribe(mqtt.topicPrefix + "/+/" + state_topic::kTotal);
    nlohmann::ordered_json list = {{"host", HostName()},
                                   {"ledger", DerivedBridgeId(bridge.settings.ledger)},
                                   {"run", Run()},
                                   {"units", nlohmann::json::array()}};
    for (auto& unit : bridge.units) {
        list["units"].push_back(unit->settings.topicId);
        unit->mqtt.countsPublished.reset();
        unit->mqtt.publishedFrom.reset();
        PublishUnit(bridge, *unit);
    }
    bridge.mqtt->Publish(BridgeUnitsTopic(mqtt), list.dump());
}

// The bridge's list of units. Retained, it is the one its last run left:
// the units on it that it no longer has are removed, with their entities and
// retained states. Another bridge's units are on no list of this one, so
// none of them is touched.
void UnitsListed(Bridge& bridge, const std::string& topic, const std::string& payload, bool retained) {
    const nlohmann::json list = nlohmann::json::parse(payload, nullptr, false);
    // An empty payload is a list cleared by hand.
    if (!list.is_object() || !list.contains("units") || !list["units"].is_array())
        return payload.empty() ? void() : Say(topic, "not a list of units; ignored");
    if (!retained) {
        if (list.value("run", "") != Run())
            bridge.mqtt->Clash("another bridge, on host " + list.value("host", "?") + ", publishes as bridge " +
                               bridge.settings.mqtt->bridgeId + " on " + topic +
                               "; give each bridge its own bridge_id");
        return;
    }
    // Retained from a bridge with another ledger, it is another bridge's
    // list under the same identity, not this one's from before: its units
    // are that bridge's to remove.
    if (list.contains("ledger") && list["ledger"] != DerivedBridgeId(bridge.settings.ledger))
        return bridge.mqtt->Clash("the list of units on " + topic + " is another bridge's, on host " +
                                  list.value("host", "?") + " with another ledger, under bridge " +
                                  bridge.settings.mqtt->bridgeId + ": no unit of it is removed; give each bridge its "
                                  "own bridge_id");
    for (const nlohmann::json& unit : list["units"]) {
        if (!unit.is_string() || FindUnit(bridge, unit.get<std::string>()))
            continue;
        const std::string topicId = unit.get<std::string>();
        std::fprintf(stderr, "korrin-bridge: MQTT: unit %s is no longer configured: its entities are removed\n",
                     topicId.c_str());
        for (const Publication& removal : Removal(*bridge.settings.mqtt, topicId))
            bridge.mqtt->Publish(removal.topic, removal.payload);
    }
}

// A payload from outside, fit for one line of the log.
std::string Shown(const std::string& payload) {
    std::string shown;
    for (unsigned char c : payload.substr(0, kPayloadShown))
        shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return "\"" + shown + (payload.size() > kPayloadShown ? "...\"" : "\"");
}

std::vector<std::string> Levels(const std::string& topic) {
    std::vector<std::string> levels;
    std::size_t start = 0;
    for (std::size_t slash; (slash = topic.find('/', start)) != std::string::npos; start = slash + 1)
        levels.push_back(topic.substr(start, slash - start));
    levels.push_back(topic.substr(start));
    return levels;
}

// <prefix>/<unit>/output/<n>/set with ON or OFF: the output is switched at
// the unit's next reading, which starts at once, and its state published as
// the unit reads it back.
void Command(Bridge& bridge, const std::string& topic, const std::vector<std::string>& levels,
             const std::string& payload, bool retained) {
    UnitRun* unit = FindUnit(bridge, levels[0]);
    if (!unit)
        return Say(topic, "no such unit; nothing done");
    if (levels.size() != 4 || levels[1] != "output")
        return Say(topic, "not a command; an output is switched at " + bridge.settings.mqtt->topicPrefix + "/" +
                              levels[0] + "/output/N/set");
    // Retained, it would be carried out again at every connection.
    if (retained)
        return Say(topic, "a retained command is not carried out; clear it with an empty retained message");
    if (!unit->settings.outputsWritable)
        return Say(topic, "the outputs of " + unit->settings.name +
                              " are not switched from MQTT (outputs_writable is false); nothing done");
    const int model = unit->found.identity.model;
    const int outputs = OutputsOf(model);
    int output = 0;
    for (int n = 1; n <= outputs; ++n)
        if (levels[2] == std::to_string(n))
            output = n;
    if (output == 0)
        return Say(topic, "the unit has no such output; nothing done");
    if (payload != "ON" && payload != "OFF")
        return Say(topic, "payload " + Shown(payload) + " is neither ON nor OFF; nothing done");
    unit->switching.commands[output - 1] = {payload == "ON", "MQTT"};
    unit->tick.cancel();
}

} // namespace

void PublishUnit(Bridge& bridge, UnitRun& unit) {
    if (!bridge.mqtt || !bridge.mqtt->Connected())
        return;
    const MqttSettings& mqtt = *bridge.settings.mqtt;
    const Committed& shown = Shown(bridge, unit);
    SayHeld(bridge, unit);
    if (unit.mqtt.discovered != unit.found.identity) {
        for (const Publication& config : Discovery(mqtt, unit.settings, unit.found.identity))
            bridge.mqtt->Publish(config.topic, config.payload);
        unit.mqtt.discovered = unit.found.identity;
    }
    // The counts wait for the publish interval; a change held back goes
    // out with the first reading after it. The counting input is one of
    // them: it blinks with the pulses, and each blink would be a message.
    const Clock::time_point now = Clock::now();
    const bool countsDue = !unit.mqtt.countsPublished ||
                           now - *unit.mqtt.countsPublished >= std::chrono::duration<double>(mqtt.publishInterval);
    const std::uint8_t pulseBit =
        unit.found.pulseInput >= 0 ? static_cast<std::uint8_t>(1u << unit.found.pulseInput) : std::uint8_t{0};
    PublishedFrom from{unit.health.up,
                       unit.health.read,
                       unit.found.pulseModeOn,
                       unit.found.running,
                       unit.found.identity.model,
                       static_cast<std::uint8_t>(unit.found.inputs & ~pulseBit),
                       unit.found.outputs,
                       shown.gaps.gaps,
                       shown.record.total,
                       ShownRate(unit, shown),
                       (unit.found.inputs & pulseBit) != 0};
    if (unit.mqtt.publishedFrom) {
        PublishedFrom countsAsBefore = from;
        countsAsBefore.total = unit.mqtt.publishedFrom->total;
        countsAsBefore.rate = unit.mqtt.publishedFrom->rate;
        countsAsBefore.pulseInputLit = unit.mqtt.publishedFrom->pulseInputLit;
        if (countsAsBefore == *unit.mqtt.publishedFrom && (from == countsAsBefore || !countsDue))
            return;
        if (!countsDue)
            from = countsAsBefore;
    }
    unit.mqtt.publishedFrom = from;
    bool countsGone = false;
    for (const auto& [topic, payload] : State(bridge, unit)) {
        std::string& last = unit.mqtt.published[topic];
        if (last == payload)
            continue;
        const bool count = topic.ends_with(state_topic::kTotal) || topic.ends_with(state_topic::kReading) ||
                           topic.ends_with(state_topic::kRate) ||
                           (unit.found.pulseInput >= 0 && topic.ends_with("/" + state_topic::Input(unit.found.pulseInput)));
        if (count && !countsDue)
            continue;
        bridge.mqtt->Publish(topic, payload);
        last = payload;
        countsGone = countsGone || count;
    }
    if (countsGone)
        unit.mqtt.countsPublished = now;
}

void PublishAnew(Bridge& bridge, UnitRun& unit) {
    unit.mqtt.published.clear();
    unit.mqtt.discovered.reset();
    unit.mqtt.countsPublished.reset();
    unit.mqtt.publishedFrom.reset();
    PublishUnit(bridge, unit);
}

void Connected(Bridge& bridge) {
    // Once per connection: subscribing again would have the broker send its
    // retained messages again.
    const MqttSettings& mqtt = *bridge.settings.mqtt;
    bridge.brokerTotalsKnown = false;
    bridge.mqtt->Subscribe(mqtt.discoveryPrefix + "/status");
    // The broker sends the retained messages in the order of the
    // subscriptions: the totals before the bridge's own availability.
    bridge.mqtt->Subscribe(mqtt.topicPrefix + "/+/" + state_topic::kTotal);
    bridge.mqtt->Subscribe(BridgeUnitsTopic(mqtt));
    bridge.mqtt->Subscribe(BridgeAvailabilityTopic(mqtt));
    // Every set below a unit, so that one which is no command is refused
    // in the log rather than missed.
    bridge.mqtt->Subscribe(mqtt.topicPrefix + "/+/set");
    bridge.mqtt->Subscribe(mqtt.topicPrefix + "/+/+/set");
    bridge.mqtt->Subscribe(mqtt.topicPrefix + "/+/+/+/set");
    // What a pass under way published went to the connection before.
    if (bridge.republication.underWay)
        bridge.republication = {true, 0, false};
    else
        RepublishAll(bridge);
}

void Receive(Bridge& bridge, const std::string& topic, const std::string& payload, bool retained) {
    const MqttSettings& mqtt = *bridge.settings.mqtt;
    if (topic == mqtt.discoveryPrefix + "/status") {
        if (payload == "online")
            RepublishAll(bridge);
        return;
    }
    if (topic == BridgeUnitsTopic(mqtt))
        return UnitsListed(bridge, topic, payload, retained);
    if (topic == BridgeAvailabilityTopic(mqtt))
        return BrokerTotalsKnown(bridge);
    const std::string prefix = mqtt.topicPrefix + "/";
    if (topic.rfind(prefix, 0) != 0)
        return Say(topic, "not a topic of the bridge; ignored");
    const std::vector<std::string> levels = Levels(topic.substr(prefix.size()));
    if (levels.size() == 2 && levels[1] == state_topic::kTotal) {
        UnitRun* unit = FindUnit(bridge, levels[0]);
        if (retained && unit && !bridge.brokerTotalsKnown)
            BrokerTotal(*unit, payload);
        return;
    }
    // An empty payload only clears a retained message: no command.
    if (levels.back() == "set" && !payload.empty())
        return Command(bridge, topic, levels, payload, retained);
    if (levels.back() == "set")
        return;
    Say(topic, "not a topic of the bridge; ignored");
}
