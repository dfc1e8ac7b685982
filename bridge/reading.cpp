// The conversation with each unit: readings on a fixed schedule, the set-up
// that exact counting needs, and the restart that keeps the count below
// 65535. Every reading's total is committed before it is shown anywhere, and
// on disk.
#include "bridge/bridge.h"
#include "bridge/fault_points.h"
#include "bridge/wall_time.h"
#include "protocol/replies.h"
#include "protocol/unit_models.h"
#include "unit_client/schedule.h"
#include "unit_client/switch_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Units answer within milliseconds; a round trip that takes this long has
// failed, and the connection is made again at the next tick.
constexpr auto kExchangeWithin = std::chrono::seconds(2);

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// A moment by both clocks: the wall time in seconds since 1970, as the
// ledger's times outlive the process, and the steady time, as the wall clock
// may be stepped between two readings.
struct Instant {
    double wall = 0;
    Clock::time_point steady;
};

Instant Now() {
    return {WallNow(), Clock::now()};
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
// With MQTT or Modbus the outputs go too, as they show them, and for a rate
// unit whether it measures.
const std::vector<Bytes> kObserve =
    Requests({CommandSlot::CheckPulseMode, CommandSlot::CheckSetting, CommandSlot::CheckContinuous,
              CommandSlot::InquireCount, CommandSlot::CheckIdentification});
const std::vector<Bytes> kObserveAll =
    Requests({CommandSlot::CheckPulseMode, CommandSlot::CheckSetting, CommandSlot::CheckContinuous,
              CommandSlot::InquireCount, CommandSlot::CheckIdentification, CommandSlot::CheckOutputState});
const std::vector<Bytes> kReadRate = Requests(
    {CommandSlot::CheckSetting, CommandSlot::InquireCount, CommandSlot::CheckIdentification, CommandSlot::CheckPulseMode});
const std::vector<Bytes> kReadRateAll =
    Requests({CommandSlot::CheckSetting, CommandSlot::InquireCount, CommandSlot::CheckIdentification,
              CommandSlot::CheckPulseMode, CommandSlot::CheckContinuous, CommandSlot::CheckOutputState});
const std::vector<Bytes> kCountAgain = Requests({CommandSlot::InquireCount});
const std::vector<Bytes> kStopAndRead = Requests({CommandSlot::StopContinuous, CommandSlot::InquireCount});
const std::vector<Bytes> kStart = Requests({CommandSlot::StartContinuous});
const std::vector<Bytes> kReadOutputs = Requests({CommandSlot::CheckOutputState});

// One round trip's replies, each read by the request it answers.
class Replies {
public:
    Replies(const std::vector<Bytes>& requests, std::vector<Bytes> replies)
        : requests_(requests), replies_(std::move(replies)) {}
    const Bytes& To(CommandSlot slot) const { return ReplyTo(slot, requests_, replies_); }

private:
    const std::vector<Bytes>& requests_;
    std::vector<Bytes> replies_;
};

// Not braced in the return: GCC 12 destroys a coroutine's braced value twice.
// The requests outlive the replies, as Replies refers to them: a round trip's
// requests are built once, not for the call.
asio::awaitable<Replies> AskAll(UnitRun& unit, const std::vector<Bytes>& requests) {
    std::vector<Bytes> replies = co_await unit.client.AskAll(requests, Deadline());
    co_return Replies(requests, std::move(replies));
}
asio::awaitable<Replies> AskAll(UnitRun& unit, std::vector<Bytes>&& requests) = delete;

// What one round trip of checks shows, with the setting that a set-up
// writes back.
struct Observed {
    UnitState state;
    Setting setting;
};

// A model without pulse mode is refused as korrin-cli refuses it, before
// anything is switched.
void NeedsPulseMode(const UnitRun& unit, const Identification& identification) {
    if (std::string why = WhyNoPulseMode(identification.model); !why.empty())
        throw UnitFailure(UnitFailure::Reply, unit.settings.address, why);
}

// Whether anything shows the unit's inputs and outputs: MQTT or Modbus.
bool ShowsDigital(const Bridge& bridge) { return bridge.mqtt || bridge.settings.modbus; }

// What MQTT and Modbus show of the unit besides its counts, as the round trip
// found it.
void Digital(UnitRun& unit, const Replies& replies) {
    const Identification identification = ReadIdentification(replies.To(CommandSlot::CheckIdentification));
    unit.found.pulseInput = ReadSetting(replies.To(CommandSlot::CheckSetting)).PulseInput() - 1;
    unit.found.pulseModeOn = ReadStatus(replies.To(CommandSlot::CheckPulseMode)) == Outcome::On;
    unit.found.running = ReadStatus(replies.To(CommandSlot::CheckContinuous)) == Outcome::On;
    unit.found.identity = {identification.model, identification.unitId};
    unit.found.inputs = identification.inputs;
    unit.found.outputs = ReadOutputs(replies.To(CommandSlot::CheckOutputState));
}

asio::awaitable<Observed> Observe(Bridge& bridge, UnitRun& unit) {
    const Replies replies = co_await AskAll(unit, ShowsDigital(bridge) ? kObserveAll : kObserve);
    const Identification identification = ReadIdentification(replies.To(CommandSlot::CheckIdentification));
    NeedsPulseMode(unit, identification);
    Observed seen;
    seen.state.pulseModeOn =
        IsOn(unit.settings.address, CommandSlot::CheckPulseMode, replies.To(CommandSlot::CheckPulseMode));
    seen.state.running =
        IsOn(unit.settings.address, CommandSlot::CheckContinuous, replies.To(CommandSlot::CheckContinuous));
    seen.setting = ReadSetting(replies.To(CommandSlot::CheckSetting));
    seen.state.startStop = seen.setting.StartStop();
    const CountReading count = ReadCount(replies.To(CommandSlot::InquireCount));
    seen.state.count = count.count;
    seen.state.overflow = count.overflow;
    seen.state.unitId = identification.unitId;
    seen.state.model = identification.model;
    if (ShowsDigital(bridge))
        Digital(unit, replies);
    co_return seen;
}

// Sends the switches and checks that each reply reports what was asked.
asio::awaitable<void> Switch(UnitRun& unit, const std::vector<Bytes>& requests) {
    std::vector<Bytes> replies = co_await unit.client.AskAll(requests, Deadline());
    for (std::size_t i = 0; i < requests.size(); ++i)
        CheckAsAsked(unit.settings.address, requests[i], replies[i]);
}

asio::awaitable<void> Commit(Bridge& bridge, UnitRun& unit, const std::optional<Gap>& gap, bool durable,
                             std::optional<MinuteTotal> shippedUpTo = std::nullopt) {
    // Named, not braced in the call: GCC 12 destroys a coroutine's braced
    // argument twice.
    const LedgerEntry entry{unit.address, unit.record, gap, shippedUpTo};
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
        requests.push_back(
            SettingWriteRequest(WithMeasurementTime(seen.setting.byte, kStartStopTime), seen.setting.chatteringCode));
    if (seen.state.running)
        requests.push_back(RequestBytes(CommandSlot::StopContinuous));
    requests.push_back(RequestBytes(CommandSlot::StartContinuous));
    co_await Switch(unit, requests);
    const Instant started = Now();
    const bool first = unit.record.measurement == Measurement::NotTaken;
    const std::optional<Gap> window =
        Begin(unit.record, Against(unit, started), ours ? "the unit was set up to count again" : nullptr);
    ReadAt(unit, started);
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
    const Replies replies = co_await AskAll(unit, kStopAndRead);
    CheckAsAsked(unit.settings.address, kStopAndRead[0], replies.To(CommandSlot::StopContinuous));
    FaultPoint("restart.after_stop");
    const UnitState held = Held(unit.record, ReadCount(replies.To(CommandSlot::InquireCount)));
    // A held count does not move: one below the last reading's is asked
    // again before it is taken for a measurement begun since, whose every
    // pulse would be added.
    if (WentDown(unit.record, held)) {
        const Replies again = co_await AskAll(unit, kCountAgain);
        const CountReading second = ReadCount(again.To(CommandSlot::InquireCount));
        if (second.overflow || second.count != held.count)
            throw UnitFailure(UnitFailure::Reply, unit.settings.address,
                              "the held count read " + std::to_string(held.count) + " and then " +
                                  std::to_string(second.count) + ": a bad reply, not counted");
    }
    const Reckoning reckoning = Hold(unit.record, held, Against(unit, stopped));
    ReadAt(unit, stopped);
    co_await Commit(bridge, unit, reckoning.gap, true);
    FaultPoint("restart.after_held_commit");
    co_await Switch(unit, kStart);
    const Instant started = Now();
    FaultPoint("restart.after_start");
    const std::optional<Gap> window = Begin(unit.record, Against(unit, started),
                                            "the measurement was restarted before its count could pass 65535");
    ReadAt(unit, started);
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
        const Replies again = co_await AskAll(unit, kCountAgain);
        const CountReading count = ReadCount(again.To(CommandSlot::InquireCount));
        if (!count.overflow && count.count >= unit.record.rawCount)
            throw UnitFailure(UnitFailure::Reply, unit.settings.address,
                              "the count went down from " + std::to_string(unit.record.rawCount) + " to " +
                                  std::to_string(seen.state.count) + " and was back up at " +
                                  std::to_string(count.count) + " when asked again: a bad reply, not counted");
        seen.state.count = count.count;
        seen.state.overflow = count.overflow;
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
    const Replies replies = co_await AskAll(unit, ShowsDigital(bridge) ? kReadRateAll : kReadRate);
    NeedsPulseMode(unit, ReadIdentification(replies.To(CommandSlot::CheckIdentification)));
    if (ShowsDigital(bridge))
        Digital(unit, replies);
    // With pulse mode off the unit counts nothing: a rate of 0 would say
    // that no pulse arrives, which no one knows.
    if (ReadStatus(replies.To(CommandSlot::CheckPulseMode)) != Outcome::On)
        throw UnitFailure(UnitFailure::Reply, unit.settings.address,
                          "pulse mode is off, so the unit counts nothing and no rate can be read; the bridge leaves "
                          "a rate unit's set-up to others");
    const CountReading count = ReadCount(replies.To(CommandSlot::InquireCount));
    const Instant read = Now();
    unit.rate = RateUnitRate(unit.rate, unit.health.read ? std::optional<unsigned>(unit.record.rawCount) : std::nullopt, count,
                             ReadSetting(replies.To(CommandSlot::CheckSetting)).MeasurementTime(),
                             Against(unit, read).since);
    unit.record.rawCount = count.overflow ? 0 : count.count;
    ReadAt(unit, read);
}

// With a fleet, what the shipments found of the unit's owner, carried out
// before the reading: a record handed over is taken, a unit to let go is let
// go, both to disk. Why the unit is not read now, if it is not: another bridge
// owns it, or it is new to the ledger and no shipment has claimed it yet.
asio::awaitable<std::optional<std::string>> NotOurs(Bridge& bridge, UnitRun& unit) {
    if (!bridge.fleet || unit.settings.counting != Counting::Exact)
        co_return std::nullopt;
    UnitRun::Owning& owning = unit.owning;
    if (owning.take) {
        // A count of its own, from a take-over while the database was away,
        // is put aside: its minutes so far count as shipped, and none ships.
        const bool ownCount =
            unit.record.measurement == Measurement::Running || unit.record.measurement == Measurement::Held;
        unit.record = *owning.take;
        unit.readSteadily.reset();
        const double now = Now().wall;
        co_await Commit(bridge, unit, std::nullopt, true,
                        MinuteTotal{static_cast<std::int64_t>(std::floor(now / 60)), unit.record.total});
        Say(unit, "handed over from " + owning.takeFrom + ": counting on from its total " +
                      std::to_string(unit.record.total) + " and the unit's count " +
                      std::to_string(unit.record.rawCount) +
                      (ownCount ? ", in place of its own count since it took the unit over while the database was "
                                  "away, which the other bridge counted too"
                                : ""));
        FaultPoint("owners.after_take");
        bridge.fleet->taken.insert(unit.address);
        owning.take.reset();
    }
    // Taken over as a unit new to the ledger: its count now is not this
    // bridge's to add, and its total goes on from where it was let go.
    if (owning.takeAnew) {
        if (unit.record.measurement == Measurement::LetGo) {
            unit.record.measurement = Measurement::NotTaken;
            Say(unit, "this bridge's again, with no record handed over: taken over anew");
        }
        owning.takeAnew = false;
    }
    // A measurement held mid-restart is started again by a reading first:
    // the unit is let go counting, for the next owner to count on.
    if (owning.letGo && unit.record.measurement != Measurement::LetGo &&
        (unit.record.measurement != Measurement::Held || bridge.fleet->conflicts.count(unit.address))) {
        unit.record.measurement = Measurement::LetGo;
        co_await Commit(bridge, unit, std::nullopt, true);
        Say(unit, owning.why);
        FaultPoint("owners.after_let_go");
        owning.letGo = false;
    }
    if (!owning.other.empty())
        co_return "owned by bridge " + owning.other + " of the fleet: not read here; asked again at each shipment";
    if (unit.record.measurement == Measurement::LetGo)
        co_return std::string("let go to another bridge of the fleet: not read here until it is handed back");
    if (unit.record.measurement == Measurement::NotTaken && !bridge.fleet->claimed)
        co_return std::string("waiting for the fleet's database to claim the unit before taking it over");
    co_return std::nullopt;
}

// Tells those waiting on a switch how it went.
void Tell(const std::vector<std::function<void(std::optional<std::uint8_t>)>>& waiting,
          std::optional<std::uint8_t> outputs) {
    for (const auto& told : waiting)
        told(outputs);
}

// Switches the outputs asked for, each at most once: a command that fails
// is not tried again later, when no one may want it any more.
asio::awaitable<void> SwitchOutputs(UnitRun& unit) {
    const std::map<int, OutputCommand> commands = std::move(unit.switching.commands);
    unit.switching.commands.clear();
    const std::vector<std::function<void(std::optional<std::uint8_t>)>> waiting = std::move(unit.switching.waiting);
    unit.switching.waiting.clear();
    try {
        const Replies state = co_await AskAll(unit, kReadOutputs);
        std::uint8_t outputs = ReadOutputs(state.To(CommandSlot::CheckOutputState));
        for (const auto& [output, command] : commands)
            outputs = WithOutput(outputs, output, command.on);
        const std::vector<Bytes> write(1, OutputWriteRequest(outputs));
        co_await Switch(unit, write);
        unit.found.outputs = outputs;
    } catch (const UnitFailure&) {
        Tell(waiting, std::nullopt);
        throw;
    }
    Tell(waiting, unit.found.outputs);
    for (const auto& [output, command] : commands)
        Say(unit, "DO" + std::to_string(output + 1) + (command.on ? " switched on" : " switched off") + " from " +
                      command.from);
}

} // namespace

asio::awaitable<void> ReadUnit(Bridge& bridge, UnitRun& unit) {
    ++bridge.reading;
    for (Clock::time_point tick = Clock::now(); !bridge.stopping;) {
        unit.tick.expires_at(tick);
        boost::system::error_code cancelled;
        // A command cuts the wait short.
        if (unit.switching.commands.empty())
            co_await unit.tick.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        if (bridge.stopping)
            break;
        const Clock::time_point began = Clock::now();
        unit.health.lateness = std::max(0.0, std::chrono::duration<double>(began - tick).count());
        try {
            // Named: GCC 12 cannot keep a temporary across a coroutine's wait.
            const std::optional<std::string> notOurs = co_await NotOurs(bridge, unit);
            if (notOurs) {
                unit.health.up = false;
                unit.client.Close();
                // Outputs too are the owner's to switch.
                unit.switching.commands.clear();
                Tell(std::exchange(unit.switching.waiting, {}), std::nullopt);
                if (*notOurs != unit.health.problem)
                    Say(unit, *notOurs);
                unit.health.problem = *notOurs;
                PublishUnit(bridge, unit);
                tick = TickAfter(tick, DurationOf(unit.settings.interval), Clock::now()).at;
                continue;
            }
            if (!unit.client.Connected())
                co_await unit.client.Connect(Deadline());
            if (!unit.switching.commands.empty())
                co_await SwitchOutputs(unit);
            if (unit.settings.counting == Counting::Exact)
                co_await ReadExact(bridge, unit);
            else
                co_await ReadRate(bridge, unit);
            if (!unit.health.problem.empty())
                Say(unit, "read again");
            unit.health.problem.clear();
            unit.health.up = unit.health.read = true;
            ++unit.health.readings;
        } catch (const UnitFailure& failure) {
            unit.health.up = false;
            // A command is for now: not carried out later, when the unit is back.
            for (const auto& [output, command] : unit.switching.commands)
                Say(unit, "DO" + std::to_string(output + 1) + (command.on ? " on" : " off") + " from " +
                              command.from + " not carried out: the unit cannot be reached");
            unit.switching.commands.clear();
            Tell(std::exchange(unit.switching.waiting, {}), std::nullopt);
            if (failure.words != unit.health.problem)
                Say(unit, failure.words);
            unit.health.problem = failure.words;
        } catch (const LedgerError& fault) {
            bridge.ledgerFault = fault.what();
            StopReading(bridge);
            break;
        }
        PublishUnit(bridge, unit);
        unit.health.readingSeconds = std::chrono::duration<double>(Clock::now() - began).count();
        // The next tick an interval after this one, at the interval for the
        // rate just read; ticks missed meanwhile are skipped and counted,
        // never made up late.
        const NextTick next =
            TickAfter(tick, DurationOf(NextInterval(unit.settings.interval, unit.record.rate)), Clock::now());
        unit.health.lateReadings += static_cast<std::uint64_t>(next.missed);
        tick = next.at;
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
