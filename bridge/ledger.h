// The ledger: every unit's total, its last raw count, its gaps and its
// totals by the minute, in one SQLite database. It is the only state
// Korrin keeps, and a reading's total is committed here before anything
// else sees it.
#pragma once

#include "bridge/counting.h"

#include <chrono>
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
// ledger, from a newer version, beside another database's WAL, or gone from
// its path while the bridge runs. The message names the file.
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

// A minute's row of the ledger: the unit's total at its last reading within it.
struct MinuteTotal {
    std::int64_t minute = 0; // since 1970
    std::int64_t total = 0;
};

// One unit's record to commit, with the gap it found, if any.
struct LedgerEntry {
    std::string address;
    UnitRecord record;
    std::optional<Gap> gap;
    // A unit handed over from another bridge: its total so far is in that
    // bridge's rows of the fleet's database, so it counts as shipped up to
    // this minute, and the first minute shipped from here holds only the
    // pulses counted here.
    std::optional<MinuteTotal> shippedUpTo = std::nullopt;
};

// One period of the report. The pulses are nothing when the ledger cannot
// tell them: see Ledger::Period.
struct PeriodTotals {
    std::optional<std::int64_t> pulses;
    GapTotals gaps;
};

// What of a unit's history has not gone to the fleet's database yet, oldest
// first: the minutes that can no longer change, and the gaps.
struct Unshipped {
    std::string address;
    std::int64_t totalBefore = 0; // the last minute shipped's total; 0 before the first
    std::vector<MinuteTotal> minutes;
    std::vector<Gap> gaps;
};

// The rows of a unit the fleet's database has not got, and when the oldest
// of them was.
struct Backlog {
    std::int64_t rows = 0;
    std::optional<double> oldest; // seconds since 1970
};

// The statement that lets go of one slice of a unit's minutes: a search on
// the minutes' key, never a scan of the table.
inline constexpr const char* kPruneSlice = "DELETE FROM minute WHERE unit = ? AND minute < ?";
// The statement that counts a unit's gaps not shipped yet: a search of the
// index of those alone, never a walk through every gap the unit ever had.
inline constexpr const char* kUnshippedGaps = "SELECT count(*), min(start) FROM gap WHERE unit = ? AND shipped = 0";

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
    // The minute below which minutes are let go: the days given before now,
    // or before the ledger's newest reading at the first call plus the time
    // passed since, whichever is earlier. A clock set ahead lets go of
    // nothing that real time has not.
    std::int64_t PruneBelow(int historyDays, double now);
    // The units' row ids, for the prune.
    std::vector<std::int64_t> UnitIds();
    // Lets go of at most a day of the unit's minutes below the one given, in
    // a transaction of its own; false once none is left to let go.
    bool PruneSlice(std::int64_t unit, std::int64_t below);

    // At most so many of the unit's rows not shipped yet: the minutes before
    // its newest, and the newest too once it is before closedBelow. A minute
    // once read for shipping never changes, shipped or still on its way: a
    // later reading that would fall in it goes to the minute after.
    Unshipped UnshippedOf(const std::string& address, std::int64_t closedBelow, std::size_t most);
    // Marks the rows shipped, in one transaction, once the fleet's database
    // has committed them; later readings never change a minute shipped.
    void MarkShipped(const std::vector<Unshipped>& shipped);
    // The rows UnshippedOf would give, all of them.
    Backlog BacklogOf(const std::string& address, std::int64_t closedBelow);
    // The unit's first minute not shipped: the prune keeps it and all after.
    std::int64_t FirstUnshipped(std::int64_t unit);
    // The unit's last minute shipped and its total; nothing before the first.
    std::optional<MinuteTotal> ShippedUpTo(const std::string& address);

    // The units the ledger holds, by address.
    std::vector<std::string> Units();
    // The pulses counted from one time to another (seconds since 1970), as
    // the minutes' totals show them, and the gaps that began between. The
    // pulses are nothing unless a minute is kept from before the period and
    // one from its end or later: not for a period that reaches back past the
    // kept history or to the take-over, nor for one whose end is not read yet.
    PeriodTotals Period(const std::string& address, double from, double to);

private:
    void Open(Use use);
    void LockPath();
    void CheckWal();
    void MarkWal();
    void Checkpoint();
    void BeforeWriting();
    void CheckInPlace();
    void Close();
    void Execute(const char* statements);
    sqlite3_stmt* Prepare(const char* statement);
    std::optional<std::int64_t> UnitId(const std::string& address);
    std::optional<MinuteTotal> LastShipped(std::int64_t unit);
    [[noreturn]] void Fail(const std::string& doing);

    std::string path_;
    sqlite3* db_ = nullptr;
    int lock_ = -1;     // the file's descriptor that holds the bridge's lock
    int pathLock_ = -1; // a socket whose name is the ledger's path, held as long
    std::int64_t mark_ = 0;  // the ledger's application_id: see MarkWal
    bool marked_ = false;    // the mark is written once before the first write
    int walFrames_ = 0;      // in the WAL after the last commit
    // The ledger's newest reading at the first prune, and when that was.
    std::optional<double> newest_;
    std::chrono::steady_clock::time_point newestSeen_;
    // Each statement's text is prepared once, at its first use.
    std::map<const char*, sqlite3_stmt*> prepared_;
    // Each unit's row id by address, once a commit has found or made it.
    std::unordered_map<std::string, std::int64_t> ids_;
    // Each unit's newest minute read for shipping, by row id: a batch on its
    // way has not marked it shipped yet, and a reading must not change it.
    std::unordered_map<std::int64_t, std::int64_t> readForShipping_;
};
