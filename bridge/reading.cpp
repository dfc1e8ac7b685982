// The conversation with each unit: readings on a fixed schedule, the set-up
// that exact counting needs, and the restart that keeps the count below
// 65535. Every reading's total is committed before it is shown anywhere, and
// on disk.
#include "bridge/bridge.h"
#include "bridge/fault_points.h"
#include "protocol/reply_decoding.h"
#include "protocol/unit_models.h"

#include <algorithm>
#include <cstdio>

namespace {

// Units answer within milliseconds; a round trip that takes this long has
// failed, and the connection is made again at the next tick.
constexpr auto kExchangeWithin = std::chrono::seconds(2);

Clock::duration Duration(double seconds) {
    return std::chrono::round<Clock::duration>(std::chrono::duration<double>(seconds));
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// A moment by both clocks: the wall time in seconds since 1970, as the
// ledger's times outlive the process, and the steady time, as the wall clock
// may be stepped between two readings.
struct Instant {
    double wall = 0;
    Clock::time_point steady;
};

Instant Now() {
    return {std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(), Clock::now()};
}

// The instant against the unit's record: the span since the record's
// reading by the steady clock, or by the wall times when another process
// made that reading.
Moment Against(const UnitRun& unit, const Instant& instant) {
    const double since =
        unit.readSteadily ? Seconds(instant.steady - *unit.readSteadily) : instant.wall - unit.record.readAt;
    return {instant.wall, std::max(0.0, since)};
}

// The record as read at the instant: the next span is measured from there.
void ReadAt(UnitRun& unit, const Instant& instant) {
    unit.record.readAt = instant.wall;
    unit.readSteadily = instant.steady;
}

Clock::time_point Deadline() { return Clock::now() + kExchangeWithin; }

void Say(const UnitRun& unit, const std::string& words) {
    std::fprintf(stderr, "korrin-bridge: %s (%s): %s\n", unit.settings.address.Text().c_str(),
                 unit.settings.name.c_str(), words.c_str());
}

// The requests of each round trip, built once: GCC 12 cannot keep a braced
// list in a coroutine's frame.
std::vector<Bytes> Requests(std::initializer_list<CommandSlot> slots) {
    std::vector<Bytes> requests;
    for (CommandSlot slot : slots)
        requests.push_back(RequestBytes(slot));
    return requests;
}
// The identification goes in every reading: another unit at the address,
// or a model without pulse mode, is seen before its count is believed.
const std::vector<Bytes> kObserve =
    Requests({CommandSlot::CheckPulseMode, CommandSlot::CheckSetting, CommandSlot::CheckContinuous,
              CommandSlot::InquireCount, CommandSlot::CheckIdentification});
const std::vector<Bytes> kCountAgain = Requests({CommandSlot::InquireCount});
const std::vector<Bytes> kStopAndRead = Requests({CommandSlot::StopContinuous, CommandSlot::InquireCount});
const std::vector<Bytes> kStart = Requests({CommandSlot::StartContinuous});
const std::vector<Bytes> kReadRate = Requests(
    {CommandSlot::CheckSetting, CommandSlot::InquireCount, CommandSlot::CheckIdentification, CommandSlot::CheckPulseMode});
// What MQTT shows besides the count, asked in the same round trip.
const std::vector<Bytes> kObserveAll =
    Requests({CommandSlot::CheckPulseMode, CommandSlot::CheckSetting, CommandSlot::CheckContinuous,
              CommandSlot::InquireCount, CommandSlot::CheckIdentification, CommandSlot::CheckOutputState});
const std::vector<Bytes> kReadRateAll =
    Requests({CommandSlot::CheckSetting, CommandSlot::InquireCount, CommandSlot::CheckIdentification,
              CommandSlot::CheckPulseMode, CommandSlot::CheckContinuous, CommandSlot::CheckOutputState});
const std::vector<Bytes> kReadOutputs = Requests({CommandSlot::CheckOutputState});

// What one round trip of checks shows, with the setting's bytes that a
// set-up writes back.
struct Observed {
    UnitState state;
    std::uint8_t setting = 0;
    std::uint8_t chattering = 0;
};

bool IsOn(const Bytes& reply) { return OutcomeOf(reply[0], reply[1]) == Outcome::On; }

CountReading CountOf(const Bytes& reply) { return DecodeCount({reply[1], reply[2], reply[3], reply[4]}); }

// A model without pulse mode is refused as korrin-cli refuses it, before
// anything is switched.
void NeedsPulseMode(const UnitRun& unit, const Bytes& identification) {
    if (std::string why = WhyNoPulseMode(ModelOf(identification[0])); !why.empty())
        throw UnitFailure(UnitFailure::Reply, unit.settings.address, why);
}

UnitFailure NotAsAsked(const UnitRun& unit, const Bytes& request, const Bytes& reply) {
    return UnitFailure(UnitFailure::Reply, unit.settings.address,
                       "after request " + HexBytes(request) + " the unit reports " + HexBytes(reply));
}

// The replies to E4, E7, 55 55 and E0 00 and the setting, as MQTT shows them.
void Digital(UnitRun& unit, const Bytes& pulseMode, const Bytes& continuous, const Bytes& identification,
             const Bytes& outputs, std::uint8_t setting) {
    unit.pulseInput = PulseInputOf(setting) - 1;
    unit.pulseModeOn = IsOn(pulseMode);
    unit.running = IsOn(continuous);
    unit.identity = {ModelOf(identification[0]), UnitIdOf(identification[0])};
    unit.inputs = 0;
    for (int input = 0; input < kPulseInputs; ++input)
        unit.inputs |= static_cast<std::uint8_t>(InputLit(identification[0], identification[1], input) << input);
    unit.outputs = outputs[1];
}

asio::awaitable<Observed> Observe(Bridge& bridge, UnitRun& unit) {
    const std::vector<Bytes>& requests = bridge.mqtt ? kObserveAll : kObserve;
    std::vector<Bytes> replies = co_await unit.client.AskAll(requests, Deadline());
    NeedsPulseMode(unit, replies[4]);
    for (std::size_t i = 0; i < 3; i += 2)
        if (OutcomeOf(replies[i][0], replies[i][1]) == Outcome::Unknown)
            throw UnitFailure::BadReply(unit.settings.address, requests[i], replies[i], "neither on nor off");
    Observed seen;
    seen.state.pulseModeOn = IsOn(replies[0]);
    seen.setting = replies[1][1];
    seen.chattering = replies[1][2];
    seen.state.startStop = MeasurementTimeOf(seen.setting) == kStartStopTime;
    seen.state.running = IsOn(replies[2]);
    CountReading reading = CountOf(replies[3]);
    seen.state.count = reading.count;
    seen.state.overflow = reading.overflow;
    seen.state.unitId = UnitIdOf(replies[4][0]);
    seen.state.model = ModelOf(replies[4][0]);
    if (bridge.mqtt)
        Digital(unit, replies[0], replies[2], replies[4], replies[5], seen.setting);
    co_return seen;
}

// Sends the switches and checks that each reply reports what was asked.
asio::awaitable<void> Switch(UnitRun& unit, const std::vector<Bytes>& requests) {
    std::vector<Bytes> replies = co_await unit.client.AskAll(requests, Deadline());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const Bytes& request = requests[i];
        const Bytes& reply = replies[i];
        bool asked = request[0] == CodeOf(CommandSlot::WriteSetting)
                         ? reply[1] == request[1] && reply[2] == request[2]
                         : OutcomeOf(reply[0], reply[1]) == (request[1] == 1 ? Outcome::On : Outcome::Off);
        if (!asked)
            throw NotAsAsked(unit, request, reply);
    }
}

asio::awaitable<void> Commit(Bridge& bridge, UnitRun& unit, const std::optional<Gap>& gap, bool durable) {
    // Named, not braced in the call: GCC 12 destroys a coroutine's braced
    // argument twice.
    const LedgerEntry entry{unit.address, unit.record, gap};
    const std::uint64_t batch = co_await bridge.commits.Commit(entry, durable);
    if (unit.committed.batch <= bridge.commits.OnDisk())
        unit.onDisk = unit.committed;
    unit.committed.record = unit.record;
    unit.committed.batch = batch;
    if (gap) {
        GapTotals& gaps = unit.committed.gaps;
        gaps.gaps += 1;
        gaps.seconds += gap->end - gap->start;
        gaps.estimate += gap->estimate;
        gaps.last = gap;
        char words[160];
        std::snprintf(words, sizeof words, "gap of %.3f s, about %.0f pulses uncounted: %s", gap->end - gap->start,
                      gap->estimate, gap->why.c_str());
        Say(unit, words);
    }
}

// Pulse mode on, START-STOP with the unit's own input, edge and filter, and
// a measurement begun anew: its count starts from 0.
// ours: the pulses since the reading were the bridge's to count, and those
// that arrive before the start go uncounted: a gap of their own, as the
// restart's window is.
asio::awaitable<void> SetUp(Bridge& bridge, UnitRun& unit, const Observed& seen, bool ours) {
    std::vector<Bytes> requests;
    if (!seen.state.pulseModeOn)
        requests.push_back(RequestBytes(CommandSlot::PulseModeOn));
    if (!seen.state.startStop)
        requests.push_back(SettingWriteRequest(static_cast<std::uint8_t>(seen.setting & ~0x30), seen.chattering));
    if (seen.state.running)
        requests.push_back(RequestBytes(CommandSlot::StopContinuous));
    requests.push_back(RequestBytes(CommandSlot::StartContinuous));
    co_await Switch(unit, requests);
    const Instant started = Now();
    const Moment start = Against(unit, started);
    const bool first = unit.record.measurement == Measurement::NotTaken;
    unit.record.rawCount = 0;
    unit.record.measurement = Measurement::Running;
    unit.record.epoch += 1;
    ReadAt(unit, started);
    std::optional<Gap> window;
    if (ours)
        window = Gap{start.at - start.since, start.at, unit.record.rate * start.since,
                     "the unit was set up to count again"};
    // To disk: a take-over lost would leave the ledger without the unit
    // while it counts from 0 for the bridge.
    co_await Commit(bridge, unit, window, true);
    if (first)
        Say(unit, "taken over: counting from here on");
}

// Stops the measurement and reads the held count in one round trip, commits
// it to disk, then starts the measurement anew: only the pulses between the
// unit's stop and its start go uncounted, and a crash at any point leaves
// either the held count on the unit or its total in the ledger.
asio::awaitable<void> RestartMeasurement(Bridge& bridge, UnitRun& unit) {
    FaultPoint("restart.before_stop");
    const Instant stopped = Now();
    std::vector<Bytes> replies = co_await unit.client.AskAll(kStopAndRead, Deadline());
    if (OutcomeOf(replies[0][0], replies[0][1]) != Outcome::Off)
        throw NotAsAsked(unit, kStopAndRead[0], replies[0]);
    FaultPoint("restart.after_stop");
    CountReading reading = CountOf(replies[1]);
    // A held count does not move: one below the last reading's is asked
    // again before it is taken for a measurement begun since, whose every
    // pulse would be added.
    if (!reading.overflow && reading.count < unit.record.rawCount) {
        std::vector<Bytes> again = co_await unit.client.AskAll(kCountAgain, Deadline());
        const CountReading second = CountOf(again[0]);
        if (second.overflow || second.count != reading.count)
            throw UnitFailure(UnitFailure::Reply, unit.settings.address,
                              "the held count read " + std::to_string(reading.count) + " and then " +
                                  std::to_string(second.count) + ": a bad reply, not counted");
    }
    UnitState held{true, true, false, reading.count, reading.overflow, unit.record.unitId, unit.record.model};
    const Moment stop = Against(unit, stopped);
    Reckoning reckoning = Reckon(unit.record, held, stop);
    if (!reading.overflow && reading.count >= unit.record.rawCount)
        reckoning = {static_cast<std::int64_t>(reading.count - unit.record.rawCount), std::nullopt, true};
    Apply(unit.record, held, reckoning, stop);
    ReadAt(unit, stopped);
    unit.record.measurement = Measurement::Held;
    co_await Commit(bridge, unit, reckoning.gap, true);
    FaultPoint("restart.after_held_commit");
    co_await Switch(unit, kStart);
    const Instant started = Now();
    FaultPoint("restart.after_start");
    const Moment start = Against(unit, started);
    unit.record.rawCount = 0;
    unit.record.measurement = Measurement::Running;
    unit.record.epoch += 1;
    ReadAt(unit, started);
    const std::optional<Gap> window =
        Gap{start.at - start.since, start.at, unit.record.rate * start.since,
            "the measurement was restarted before its count could pass 65535"};
    co_await Commit(bridge, unit, window, false);
    FaultPoint("restart.after_commit");
}

// One reading of an exact unit: the count reckoned against the ledger and
// committed, then whatever the unit needs to go on counting.
asio::awaitable<void> ReadExact(Bridge& bridge, UnitRun& unit) {
    FaultPoint("reading.before_request");
    Observed seen = co_await Observe(bridge, unit);
    if (WentDown(unit.record, seen.state)) {
        // One reply is not enough to give up a measurement: a count that is
        // back up on asking again was a bad reply, and nothing is counted.
        std::vector<Bytes> again = co_await unit.client.AskAll(kCountAgain, Deadline());
        CountReading reading = CountOf(again[0]);
        if (!reading.overflow && reading.count >= unit.record.rawCount)
            throw UnitFailure(UnitFailure::Reply, unit.settings.address,
                              "the count went down from " + std::to_string(unit.record.rawCount) + " to " +
                                  std::to_string(seen.state.count) + " and was back up at " +
                                  std::to_string(reading.count) + " when asked again: a bad reply, not counted");
        seen.state.count = reading.count;
        seen.state.overflow = reading.overflow;
    }
    FaultPoint("reading.after_request");
    const Instant read = Now();
    const Moment now = Against(unit, read);
    Reckoning reckoning = Reckon(unit.record, seen.state, now);
    if (reckoning.anotherUnit)
        Say(unit, std::string("another unit answers at the address: unit ID ") + UnitIdDigit(seen.state.unitId) + ", " +
                      UnitModelTable[seen.state.model].name + ", where unit ID " + UnitIdDigit(unit.record.unitId) +
                      ", " + UnitModelTable[unit.record.model].name + " was; taken over: counting from here on");
    Apply(unit.record, seen.state, reckoning, now);
    ReadAt(unit, read);
    // A set-up begins the count anew: what the unit holds now is committed
    // first, to disk, with the measurement marked as the bridge's to start.
    if (reckoning.setUp && unit.record.measurement != Measurement::NotTaken)
        unit.record.measurement = Measurement::Held;
    co_await Commit(bridge, unit, reckoning.gap, reckoning.setUp);
    FaultPoint("reading.after_commit");
    if (reckoning.setUp)
        co_await SetUp(bridge, unit, seen, unit.record.measurement != Measurement::NotTaken && !reckoning.anotherUnit);
    else if (RestartSoon(unit.record.rawCount, unit.record.rate, unit.settings.interval))
        co_await RestartMeasurement(bridge, unit);
}

// One reading of a rate unit: the set-up is the unit's own; the rate is the
// gate's count over its time, or the START-STOP count's growth.
asio::awaitable<void> ReadRate(Bridge& bridge, UnitRun& unit) {
    std::vector<Bytes> replies = co_await unit.client.AskAll(bridge.mqtt ? kReadRateAll : kReadRate, Deadline());
    NeedsPulseMode(unit, replies[2]);
    if (bridge.mqtt)
        Digital(unit, replies[3], replies[4], replies[2], replies[5], replies[0][1]);
    // With pulse mode off the unit counts nothing: a rate of 0 would say
    // that no pulse arrives, which no one knows.
    if (OutcomeOf(replies[3][0], replies[3][1]) != Outcome::On)
        throw UnitFailure(UnitFailure::Reply, unit.settings.address,
                          "pulse mode is off, so the unit counts nothing and no rate can be read; the bridge leaves "
                          "a rate unit's set-up to others");
    const int time = MeasurementTimeOf(replies[0][1]);
    CountReading reading = CountOf(replies[1]);
    const Instant read = Now();
    const Moment now = Against(unit, read);
    if (reading.overflow)
        unit.rate = 0;
    else if (time != kStartStopTime)
        unit.rate = reading.count / kGateSecondsOfTime[time];
    else if (unit.read && reading.count >= unit.record.rawCount && now.since > 0)
        unit.rate = (reading.count - unit.record.rawCount) / now.since;
    unit.record.rawCount = reading.overflow ? 0 : reading.count;
    ReadAt(unit, read);
}

// Switches the outputs that MQTT asked for, each at most once: a command
// that fails is not tried again later, when no one may want it any more.
asio::awaitable<void> SwitchOutputs(UnitRun& unit) {
    const std::map<int, bool> commands = std::move(unit.outputCommands);
    unit.outputCommands.clear();
    std::vector<Bytes> replies = co_await unit.client.AskAll(kReadOutputs, Deadline());
    std::uint8_t outputs = replies[0][1];
    for (const auto& [output, on] : commands)
        outputs = WithOutput(outputs, output, on);
    const std::vector<Bytes> write{OutputWriteRequest(outputs)};
    replies = co_await unit.client.AskAll(write, Deadline());
    if (replies[0][1] != outputs)
        throw NotAsAsked(unit, write[0], replies[0]);
    for (const auto& [output, on] : commands)
        Say(unit, "DO" + std::to_string(output + 1) + (on ? " switched on" : " switched off") + " from MQTT");
}

} // namespace

asio::awaitable<void> ReadUnit(Bridge& bridge, UnitRun& unit) {
    ++bridge.reading;
    for (Clock::time_point tick = Clock::now(); !bridge.stopping;) {
        unit.tick.expires_at(tick);
        boost::system::error_code cancelled;
        // A command from MQTT cuts the wait short.
        if (unit.outputCommands.empty())
            co_await unit.tick.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        if (bridge.stopping)
            break;
        const Clock::time_point began = Clock::now();
        unit.lateness = std::max(0.0, std::chrono::duration<double>(began - tick).count());
        try {
            if (!unit.client.Connected())
                co_await unit.client.Connect(Deadline());
            if (!unit.outputCommands.empty())
                co_await SwitchOutputs(unit);
            if (unit.settings.counting == Counting::Exact)
                co_await ReadExact(bridge, unit);
            else
                co_await ReadRate(bridge, unit);
            if (!unit.problem.empty())
                Say(unit, "read again");
            unit.problem.clear();
            unit.up = unit.read = true;
            ++unit.readings;
        } catch (const UnitFailure& failure) {
            unit.up = false;
            // A command is for now: not carried out later, when the unit is back.
            for (const auto& [output, on] : unit.outputCommands)
                Say(unit, "DO" + std::to_string(output + 1) + (on ? " on" : " off") +
                              " from MQTT not carried out: the unit cannot be reached");
            unit.outputCommands.clear();
            if (failure.words != unit.problem)
                Say(unit, failure.words);
            unit.problem = failure.words;
        } catch (const LedgerError& fault) {
            bridge.ledgerFault = fault.what();
            StopReading(bridge);
            break;
        }
        PublishUnit(bridge, unit);
        unit.readingSeconds = std::chrono::duration<double>(Clock::now() - began).count();
        // The next tick an interval after this one, at the interval for the
        // rate just read; ticks missed meanwhile are skipped and counted,
        // never made up late.
        const Clock::duration interval = Duration(NextInterval(unit.settings.interval, unit.record.rate));
        const auto missed = std::max<Clock::rep>(0, (Clock::now() - tick) / interval);
        unit.lateReadings += static_cast<std::uint64_t>(missed);
        tick += (missed + 1) * interval;
    }
    unit.client.Close();
    if (--bridge.reading == 0 && bridge.stopping)
        bridge.io.stop();
}

void StopReading(Bridge& bridge) {
    bridge.stopping = true;
    for (auto& unit : bridge.units)
        unit->tick.cancel();
    if (bridge.reading == 0)
        bridge.io.stop();
}
