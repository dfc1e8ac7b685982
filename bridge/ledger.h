// The ledger: every unit's total, its last raw count, its gaps and its
// totals by the minute, in one SQLite database. It is the only state
// Korrin keeps, and a reading's total is committed here before anything
// else sees it.
#pragma once

#include "bridge/counting.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A ledger that cannot be used: locked by another bridge, unreadable, not a
// ledger, or from a newer version. The message names the file.
struct LedgerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gaps and uncounted time so far, for the metrics.
struct GapTotals {
    std::int64_t gaps = 0;
    double seconds = 0;
    double estimate = 0;
    std::optional<Gap> last;
};

// One unit's record to commit, with the gap it found, if any.
struct LedgerEntry {
    std::string address;
    UnitRecord record;
    std::optional<Gap> gap;
};

// One period of the report.
struct PeriodTotals {
    std::int64_t pulses = 0;
    GapTotals gaps;
};

class Ledger {
public:
    enum class Use { Keep, Read };
    // Keep: opens the ledger for the one bridge that keeps it, creating it
    // when no file is there, and holds it against any other bridge until
    // closed. Read: opens an existing ledger only to read it.
    Ledger(const std::string& path, Use use);
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // The unit's record; a record that has not been taken over when the
    // ledger has none.
    UnitRecord Load(const std::string& address);
    GapTotals Gaps(const std::string& address);
    // Commits each unit's record, its gap if any, and its minute's total, all
    // in one transaction. durable: on disk before it returns, even against a
    // power loss; otherwise against the process's end only.
    void Save(const std::vector<LedgerEntry>& entries, bool durable);
    // Lets go of minutes older than the days given.
    void Prune(int historyDays, double now);

    // The units the ledger holds, by address.
    std::vector<std::string> Units();
    // The pulses counted from one time to another (seconds since 1970), as
    // the minutes' totals show them, and the gaps that began between.
    PeriodTotals Period(const std::string& address, double from, double to);

private:
    void Open(Use use);
    void Close();
    void Execute(const char* statements);
    sqlite3_stmt* Prepare(const char* statement);
    std::optional<std::int64_t> UnitId(const std::string& address);
    [[noreturn]] void Fail(const std::string& doing);

    std::string path_;
    sqlite3* db_ = nullptr;
    int lock_ = -1; // the file's descriptor that holds the bridge's lock
    // Each statement's text is prepared once, at its first use.
    std::map<const char*, sqlite3_stmt*> prepared_;
    // Each unit's row id by address, once a commit has found or made it.
    std::unordered_map<std::string, std::int64_t> ids_;
};
