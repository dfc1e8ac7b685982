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

// What one shipment stores, in one transaction.
struct FleetBatch {
    std::vector<Unshipped> rows;
    std::vector<FleetUnitState> states;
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
    std::string Fault(const char* doing);

    const FleetSettings& settings_;
    pg_conn* connection_ = nullptr;
    std::mutex cancelLock_; // guards cancel_ between the link's thread and the stopping one
    struct pg_cancel* cancel_ = nullptr;
};
