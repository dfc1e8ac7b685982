// Shipping to the fleet's database: batches from the ledger, marks once the
// database has committed them, and what /metrics says of it.
#include "bridge/fleet.h"

#include "bridge/bridge.h"
#include "bridge/fault_points.h"
#include "bridge/wall_time.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace {

// Rows in one transaction at most: a day's backlog of a few units in one,
// yet few enough to read from the ledger between two readings.
constexpr std::size_t kBatchRows = 5000;

// A unit's newest minute may still grow until its next minute is written.
// Once a minute more has passed it is closed, as a reading's minute is its
// wall time: a later reading only writes there if the clock was set back,
// and then the ledger takes it to the minute after (Ledger::Save).
std::int64_t ClosedBelow() { return static_cast<std::int64_t>(std::floor(WallNow() / 60)) - 1; }

void Ship(Bridge& bridge);

// Counts the backlog in the ledger, a scan of every row not shipped: done
// while there is little to count, and at most once a minute while the
// database is away; a backlog on its way out is counted down by the rows
// each batch took.
constexpr auto kMeasureAwayEvery = std::chrono::minutes(1);

void Measure(Bridge& bridge) {
    FleetShipping& fleet = *bridge.fleet;
    fleet.measured = Clock::now();
    fleet.backlogRows = 0;
    fleet.backlogSince.reset();
    const std::int64_t closedBelow = ClosedBelow();
    for (const std::string& address : fleet.histories) {
        const Backlog backlog = bridge.ledger.BacklogOf(address, closedBelow);
        fleet.backlogRows += backlog.rows;
        if (backlog.oldest)
            fleet.backlogSince = std::min(fleet.backlogSince.value_or(*backlog.oldest), *backlog.oldest);
    }
}

void ShipLater(Bridge& bridge) {
    FleetShipping& fleet = *bridge.fleet;
    fleet.timer.expires_after(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(bridge.settings.fleet->shipInterval)));
    fleet.timer.async_wait([&bridge](const boost::system::error_code& failure) {
        if (!failure)
            Ship(bridge);
    });
}

std::string Of(const UnitRun& unit) { return unit.address + " (" + unit.settings.name + ")"; }

// What the owners table says of each unit, for its reading to carry out
// (NotOurs in bridge/reading.cpp).
void Owners(Bridge& bridge, const std::vector<FleetOwner>& owners) {
    FleetShipping& fleet = *bridge.fleet;
    const std::string& self = bridge.settings.fleet->bridge;
    for (const FleetOwner& owner : owners) {
        fleet.owners[owner.unit] = owner;
        for (const auto& run : bridge.units) {
            UnitRun& unit = *run;
            if (unit.address != owner.unit || unit.settings.counting != Counting::Exact)
                continue;
            UnitRun::Owning& owning = unit.owning;
            const Measurement measurement = unit.record.measurement;
            const bool counting = measurement == Measurement::Running || measurement == Measurement::Held;
            if (owner.bridge != self) {
                owning.other = owner.bridge;
                // Counted here while the database was away at the take-over:
                // the other bridge was first, and this one stops.
                if (counting && !fleet.conflicts.count(unit.address)) {
                    const std::string words = "owned by bridge " + owner.bridge +
                                              " of the fleet, yet counted here while the database was away; its "
                                              "counting here stops and nothing more of it is shipped";
                    fleet.conflicts[unit.address] = words;
                    owning.letGo = true;
                    owning.why = words;
                    std::fprintf(stderr, "korrin-bridge: fleet: unit %s: %s\n", Of(unit).c_str(), words.c_str());
                }
                continue;
            }
            owning.other.clear();
            // Taken once: taken and then killed, the bridge finds its mark
            // still at the handed total, and the owners table is only told
            // again. A unit it counts otherwise it took over on its own while
            // the database was away: the old owner counted those pulses too,
            // and the handed record takes that count's place.
            if (owner.handed) {
                const std::optional<MinuteTotal> mark = bridge.ledger.ShippedUpTo(unit.address);
                if (counting && mark && mark->total == owner.handed->total) {
                    fleet.taken.insert(unit.address);
                } else {
                    owning.take = owner.handed;
                    owning.takeFrom = owner.handedFrom;
                }
            } else if (measurement == Measurement::LetGo && owner.handingTo.empty()) {
                // Freed by hand and claimed again: others may have counted
                // the unit since it was let go here.
                owning.takeAnew = true;
            }
            if (!owner.handingTo.empty() && counting && !owning.letGo) {
                owning.letGo = true;
                owning.why = "handed over to bridge " + owner.handingTo +
                             ": let go at its last committed total, its measurement left running";
            }
        }
    }
}

// Whether the ledger has the unit let go: a reading's record while its commit
// is under way may not be on disk yet, and a let-go shipped before that
// would leave a bridge killed meanwhile counting a unit it gave away.
bool LetGo(const UnitRun& unit) { return unit.committed.record.measurement == Measurement::LetGo; }

// Whether the owners table has the unit handed over from here and its old
// owner's part still to be done: its last rows and record shipped.
bool Handing(const Bridge& bridge, const UnitRun& unit) {
    const auto owner = bridge.fleet->owners.find(unit.address);
    return LetGo(unit) && owner != bridge.fleet->owners.end() &&
           owner->second.bridge == bridge.settings.fleet->bridge && !owner->second.handingTo.empty();
}

// The exact unit counted at the address; nothing for one the ledger holds
// that the bridge no longer counts.
const UnitRun* CountedAt(const Bridge& bridge, const std::string& address) {
    for (const auto& unit : bridge.units)
        if (unit->address == address && unit->settings.counting == Counting::Exact)
            return unit.get();
    return nullptr;
}

// Whether the unit's rows may go in a batch: it is this bridge's, and the
// record handed over to it, if any, is taken; or it was, and its rows were
// counted before it was handed over.
bool Ships(const Bridge& bridge, const UnitRun& unit) {
    const auto owner = bridge.fleet->owners.find(unit.address);
    if (owner == bridge.fleet->owners.end())
        return true;
    if (owner->second.bridge == bridge.settings.fleet->bridge)
        return !owner->second.handed || bridge.fleet->taken.count(unit.address);
    return LetGo(unit) && owner->second.handedFrom == bridge.settings.fleet->bridge;
}

void Shipped(Bridge& bridge, const FleetBatch& batch, const FleetOutcome& outcome) {
    if (bridge.stopping)
        return;
    FleetShipping& fleet = *bridge.fleet;
    try {
        Owners(bridge, outcome.owners);
        if (outcome.committed) {
            FaultPoint("fleet.before_mark");
            bridge.ledger.MarkShipped(batch.rows);
            // The answer's owners are from before the owners table was told.
            for (const std::string& unit : batch.taken) {
                fleet.taken.erase(unit);
                fleet.owners[unit].handed.reset();
            }
            // The answer's owners are from before the letting go in the same
            // transaction.
            for (const LedgerEntry& handed : batch.handing) {
                FleetOwner& owner = fleet.owners[handed.address];
                if (owner.handingTo.empty())
                    continue;
                std::fprintf(stderr, "korrin-bridge: fleet: unit %s handed over to bridge %s at its total %lld\n",
                             handed.address.c_str(), owner.handingTo.c_str(),
                             static_cast<long long>(handed.record.total));
                owner.handedFrom = owner.bridge;
                owner.bridge = owner.handingTo;
                owner.handingTo.clear();
                for (const auto& unit : bridge.units)
                    if (unit->address == handed.address)
                        unit->owning.other = owner.bridge;
            }
            if (!fleet.up)
                std::fprintf(stderr, "korrin-bridge: fleet: shipping to the database\n");
            fleet.up = true;
            fleet.problem.clear();
        }
        for (const FleetConflict& conflict : outcome.conflicts) {
            const std::string words = conflict.words + " is stored in the fleet's database with other values than the "
                                                       "ledger's; nothing more of the unit is shipped";
            fleet.conflicts[conflict.unit] = words;
            std::fprintf(stderr, "korrin-bridge: fleet: unit %s: %s\n", conflict.unit.c_str(), words.c_str());
        }
        // Answered, or found away: a unit new to the ledger may be taken over.
        if (outcome.committed || !outcome.problem.empty())
            fleet.claimed = true;
        if (!outcome.committed && outcome.conflicts.empty() && !outcome.refused) {
            fleet.up = false;
            if (outcome.problem != fleet.problem)
                std::fprintf(stderr, "korrin-bridge: fleet: %s\n", outcome.problem.c_str());
            fleet.problem = outcome.problem;
        }
        if (outcome.committed && batch.Rows() >= kBatchRows)
            fleet.backlogRows = std::max<std::int64_t>(0, fleet.backlogRows - static_cast<std::int64_t>(batch.Rows()));
        else if (outcome.committed || !fleet.measured || Clock::now() - *fleet.measured >= kMeasureAwayEvery)
            Measure(bridge);
    } catch (const LedgerError& fault) {
        bridge.ledgerFault = fault.what();
        StopReading(bridge);
        return;
    }
    // A full batch may have more behind it; a batch rolled back for a
    // conflict or a unit another bridge owns is sent again without it.
    if ((outcome.committed && batch.Rows() >= kBatchRows) || !outcome.conflicts.empty() || outcome.refused)
        asio::post(bridge.io, [&bridge] { Ship(bridge); });
    else
        ShipLater(bridge);
}

void Ship(Bridge& bridge) {
    if (bridge.stopping)
        return;
    FleetShipping& fleet = *bridge.fleet;
    FleetBatch batch;
    try {
        const std::int64_t closedBelow = ClosedBelow();
        std::size_t room = kBatchRows;
        for (const auto& unit : bridge.units)
            if (unit->settings.counting == Counting::Exact) {
                batch.claims.push_back(unit->address);
                if (LetGo(*unit))
                    batch.letGo.push_back(unit->address);
            }
        for (const std::string& address : fleet.histories) {
            const UnitRun* unit = CountedAt(bridge, address);
            if (fleet.conflicts.count(address) || (unit && !Ships(bridge, *unit)) || room == 0)
                continue;
            // A unit let go gets no more readings: its newest minute is closed.
            const bool handing = unit && Handing(bridge, *unit);
            if (handing)
                batch.handing.push_back({address, unit->committed.record, std::nullopt, std::nullopt});
            Unshipped rows =
                bridge.ledger.UnshippedOf(address, handing ? std::numeric_limits<std::int64_t>::max() : closedBelow, room);
            room -= rows.minutes.size() + rows.gaps.size();
            if (!rows.minutes.empty() || !rows.gaps.empty())
                batch.rows.push_back(std::move(rows));
        }
    } catch (const LedgerError& fault) {
        bridge.ledgerFault = fault.what();
        StopReading(bridge);
        return;
    }
    batch.taken.assign(fleet.taken.begin(), fleet.taken.end());
    for (const auto& unit : bridge.units) {
        // A unit let go keeps the state its last shipment from here gave it.
        const bool ours = unit->settings.counting != Counting::Exact ||
                          (Ships(bridge, *unit) && (!LetGo(*unit) || Handing(bridge, *unit)));
        if (fleet.conflicts.count(unit->address) || !ours)
            continue;
        FleetUnitState state;
        state.unit = unit->address;
        state.up = unit->health.up;
        const Committed& shown = Shown(bridge, *unit);
        state.rate = ShownRate(*unit, shown);
        if (unit->settings.counting == Counting::Exact) {
            state.total = shown.record.total;
            state.reading = MeterReading(unit->settings, shown.record.total);
            if (shown.record.readAt > 0)
                state.readAt = shown.record.readAt;
        }
        batch.states.push_back(std::move(state));
    }
    fleet.link.Ship(std::move(batch), [&bridge](const FleetBatch& shipped, const FleetOutcome& outcome) {
        Shipped(bridge, shipped, outcome);
    });
}

} // namespace

void StartShipping(Bridge& bridge) {
    FleetShipping& fleet = *bridge.fleet;
    try {
        std::set<std::string> counted;
        for (const auto& unit : bridge.units)
            if (unit->settings.counting == Counting::Exact) {
                fleet.histories.push_back(unit->address);
                counted.insert(unit->address);
            }
        for (const std::string& address : bridge.ledger.Units()) {
            if (counted.count(address))
                continue;
            fleet.histories.push_back(address);
            // Its newest minute is as good as closed: nothing more comes to it.
            const Backlog left = bridge.ledger.BacklogOf(address, std::numeric_limits<std::int64_t>::max());
            if (left.rows > 0)
                std::fprintf(stderr,
                             "korrin-bridge: fleet: unit %s is in the ledger but not counted here: its %lld rows not "
                             "shipped yet go to the database, and are then let go as the history_days say\n",
                             address.c_str(), static_cast<long long>(left.rows));
        }
        Measure(bridge);
    } catch (const LedgerError& fault) {
        bridge.ledgerFault = fault.what();
        StopReading(bridge);
        return;
    }
    Ship(bridge);
}
