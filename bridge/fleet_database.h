// The fleet's PostgreSQL database as libpq reaches it, blocking: the
// connection, the schema's making and checking, and one batch of committed
// history stored in one transaction. The bridge calls it from the fleet
// link's thread alone; `fleet init` and `report --fleet` from their main
// thread.
#pragma once

#include "bridge/configuration.h"
#include "bridge/ledger.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

// The schema's version this bridge makes and ships to (korrin_schema).
inline constexpr int kFleetSchema = 2;
// The statements that bring the schema from each version to the next: the
// first makes version 1 once korrin_schema is there.
extern const char* const kFleetSchemaSteps[kFleetSchema];

// A unit's state as it stands, beside the history: replaced at each shipment.
struct FleetUnitState {
    std::string unit; // its address
    std::optional<std::int64_t> total;
    std::optional<double> reading;
    double rate = 0;
    bool up = false;
    std::optional<double> readAt; // seconds since 1970, once read
};

// A unit's owner in the fleet, as the owners table has it (korrin_owner).
struct FleetOwner {
    std::string unit;      // its address within the site
    std::string bridge;    // the bridge that counts it
    std::string handingTo; // a hand-over asked for, not let go yet; empty without one
    std::string handedFrom; // the bridge it was last handed over from; empty if never
    // The old owner's last committed record, until the new owner has taken
    // it: total, raw count, read time and identification.
    std::optional<UnitRecord> handed;
};

// What one shipment stores, in one transaction.
struct FleetBatch {
    std::vector<std::string> claims; // every exact unit: claimed unless another bridge owns it
    std::vector<Unshipped> rows;
    std::vector<FleetUnitState> states;
    // Units let go in the ledger: their rows ship once handed over too, and
    // the handed over among them go to the bridge asked for, with their
    // records, after their last rows.
    std::vector<std::string> letGo;
    std::vector<LedgerEntry> handing;
    std::vector<std::string> taken; // handed states now in the ledger, no longer kept in the owners table
    std::size_t Rows() const;
};

// A unit whose row in the database holds other values than the ledger's.
struct FleetConflict {
    std::string unit;
    std::string words; // the row's key, for the log
};

// A query's rows, each value as text; a NULL is nothing.
using FleetRows = std::vector<std::vector<std::optional<std::string>>>;

struct FleetOutcome {
    bool committed = false;
    std::string problem; // why nothing was committed, unless conflicts say it
    std::vector<FleetConflict> conflicts; // the batch was rolled back for them
    bool refused = false;                 // rolled back for rows or a state not this bridge's to store
    std::vector<FleetOwner> owners;       // of the claims, once the database answered
};

class FleetDatabase {
public:
    explicit FleetDatabase(const FleetSettings& settings) : settings_(settings) {}
    ~FleetDatabase();
    FleetDatabase(const FleetDatabase&) = delete;
    FleetDatabase& operator=(const FleetDatabase&) = delete;

    // Connects unless connected, and checks the schema once a connection.
    // Nothing on success; otherwise why not, and the connection is closed.
    std::optional<std::string> Connect();
    // Makes the schema, or brings an older one up to date, in one
    // transaction; nothing on success, otherwise why not.
    std::optional<std::string> Init();
    // Stores the batch: each row inserted unless there, then every row
    // already there compared with the ledger's. Committed only when none
    // differs.
    FleetOutcome Ship(const FleetBatch& batch);
    // The statement's rows, once connected; nothing when it fails, and why
    // in problem. The values are the statement's $1, $2 and on.
    std::optional<FleetRows> Read(const char* statement, const std::vector<std::string>& values, std::string& problem);
    // Asks for the unit, which this bridge owns, to go to the bridge named:
    // nothing once asked, otherwise why not.
    std::optional<std::string> HandOver(const std::string& unit, const std::string& to);
    // Asks the server to drop what it is doing: from another thread, to
    // stop the bridge while a statement waits on a slow database.
    void Cancel();
    void Close();

private:
    // rows, when given, is set to the rows the statement inserted.
    std::optional<std::string> Execute(const char* statement, int count = 0, const char* const* values = nullptr,
                                       long long* rows = nullptr);
    std::optional<std::string> Open();
    std::optional<std::string> CheckSchema();
    // Connect(), and once a connection that its role may store this
    // bridge's rows.
    std::optional<std::string> ConnectToShip();
    std::optional<std::string> CheckRole();
    // Claims the batch's units and reads their owners, in the batch's
    // transaction; refused for rows or a state not this bridge's to store.
    std::optional<std::string> Claim(const FleetBatch& batch, FleetOutcome& outcome);
    std::string Fault(const char* doing);

    const FleetSettings& settings_;
    pg_conn* connection_ = nullptr;
    std::mutex cancelLock_; // guards cancel_ between the link's thread and the stopping one
    struct pg_cancel* cancel_ = nullptr;
};
