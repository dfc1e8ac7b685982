// The bridge's shipments to the fleet's database, on the io_context's thread:
// every exact unit's minutes and gaps from the ledger, once each, those of a
// unit the ledger holds but the bridge no longer counts too, and every unit's
// state as it stands.
#pragma once

#include "bridge/fleet_link.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct Bridge;

struct FleetShipping {
    FleetShipping(asio::io_context& io, const FleetSettings& settings) : link(io, settings), timer(io) {}
    FleetLink link;
    asio::steady_timer timer;   // to the next shipment
    // Whose minutes and gaps ship, by address: the exact units configured,
    // then those the ledger holds that the bridge no longer counts (taken out
    // of the configuration, or counted by rate now). Their last rows would
    // never ship otherwise, and the prune would keep them for ever.
    std::vector<std::string> histories;
    bool up = false;            // the last shipment committed
    std::string problem;        // why the last one did not, as the log said it
    // Units whose rows in the database differ from the ledger's: their
    // shipping stops until a person has looked, and the bridge is started again.
    std::map<std::string, std::string> conflicts; // address → the row, in the log's words
    // A unit new to the ledger is set up only once a shipment has claimed
    // it, or found the database away: the claim comes before the take-over.
    bool claimed = false;
    std::map<std::string, FleetOwner> owners; // of the exact units, by address, as the last answer had them
    std::set<std::string> taken; // handed over here and in the ledger: the owners table is told
    std::int64_t backlogRows = 0;
    std::optional<double> backlogSince; // the oldest row not shipped, in seconds since 1970
    std::optional<std::chrono::steady_clock::time_point> measured; // when the backlog was last counted in the ledger
};

// Ships now and then every ship_interval; at once again after a full batch,
// so that a backlog goes out in large batches, one after the other.
void StartShipping(Bridge& bridge);
