// korrin-bridge's state: the settings, the ledger, and every unit's
// conversation and figures, all on one io_context thread.
#pragma once

#include "bridge/configuration.h"
#include "bridge/ledger.h"
#include "unit_client/unit_client.h"

#include <memory>
#include <vector>

// One unit as the bridge reads it.
struct UnitRun {
    UnitRun(asio::io_context& io, const UnitSettings& settings)
        : settings(settings), client(io.get_executor(), settings.address), tick(io) {}
    const UnitSettings& settings;
    UnitClient client;
    asio::steady_timer tick;
    UnitRecord record;          // as last committed
    GapTotals gaps;             // as last committed
    bool up = false;            // the last reading succeeded
    bool read = false;          // a reading has succeeded since the start
    double rate = 0;            // of a rate unit: pulses per second
    std::uint64_t readings = 0; // that succeeded
    double readingSeconds = 0;  // the last reading's
    double lateness = 0;        // of the last reading behind its tick, in seconds
    std::uint64_t lateReadings = 0; // ticks a reading missed, still busy with the one before
    std::string problem;        // why the unit cannot be read; empty while it can
};

struct Bridge {
    Bridge(asio::io_context& io, const BridgeSettings& settings, Ledger& ledger)
        : io(io), settings(settings), ledger(ledger) {}
    asio::io_context& io;
    const BridgeSettings& settings;
    Ledger& ledger;
    std::vector<std::unique_ptr<UnitRun>> units;
    bool stopping = false;
    int reading = 0; // units whose conversation has not ended
    // Set when the ledger cannot be written: the bridge stops, as it must
    // not read a pulse it cannot keep.
    std::string ledgerFault;
};

// Reads the unit at its interval until the bridge stops: its pulses into
// the ledger for an exact unit, its rate for a rate unit.
asio::awaitable<void> ReadUnit(Bridge& bridge, UnitRun& unit);

// Stops every unit after its reading under way has been committed.
void StopReading(Bridge& bridge);
