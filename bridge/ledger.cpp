#include "bridge/ledger.h"

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The ledger's layout; a ledger says which it has in user_version. A bridge
// refuses a ledger of a later layout rather than guess at it.
constexpr int kLayout = 2;
constexpr const char* kSchema = R"(
CREATE TABLE unit (
    id INTEGER PRIMARY KEY,
    address TEXT NOT NULL UNIQUE,
    total INTEGER NOT NULL,
    raw_count INTEGER NOT NULL,
    epoch INTEGER NOT NULL,
    measurement INTEGER NOT NULL,
    read_at REAL NOT NULL,
    rate REAL NOT NULL,
    unit_id INTEGER NOT NULL DEFAULT -1,
    model INTEGER NOT NULL DEFAULT -1);
CREATE TABLE gap (
    unit INTEGER NOT NULL REFERENCES unit(id),
    start REAL NOT NULL,
    end REAL NOT NULL,
    estimate REAL NOT NULL,
    why TEXT NOT NULL);
CREATE INDEX gap_by_start ON gap(unit, start);
CREATE TABLE minute (
    unit INTEGER NOT NULL REFERENCES unit(id),
    minute INTEGER NOT NULL,
    total INTEGER NOT NULL,
    PRIMARY KEY (unit, minute)) WITHOUT ROWID;
PRAGMA user_version = 2;
)";
// Layout 2 keeps each unit's identification, -1 until a reading brings it.
constexpr const char* kFromLayout1 = R"(
ALTER TABLE unit ADD COLUMN unit_id INTEGER NOT NULL DEFAULT -1;
ALTER TABLE unit ADD COLUMN model INTEGER NOT NULL DEFAULT -1;
PRAGMA user_version = 2;
)";

// A statement prepared once, its values bound afresh each time.
class Statement {
public:
    Statement(sqlite3_stmt* statement) : statement_(statement) { sqlite3_reset(statement_); }
    ~Statement() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    Statement& Bind(int index, std::int64_t value) {
        sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    Statement& Bind(int index, double value) {
        sqlite3_bind_double(statement_, index, value);
        return *this;
    }
    Statement& Bind(int index, const std::string& value) {
        sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True while there is a row.
    bool Step(int& code) {
        code = sqlite3_step(statement_);
        return code == SQLITE_ROW;
    }
    std::int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
    double Real(int column) const { return sqlite3_column_double(statement_, column); }
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(statement_, column);
        return text ? reinterpret_cast<const char*>(text) : "";
    }

private:
    sqlite3_stmt* statement_;
};

bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

void Sync(int descriptor, const std::string& path) {
    if (fsync(descriptor) != 0)
        throw LedgerError("cannot put the ledger " + path + " on disk: " + std::strerror(errno));
}

} // namespace

Ledger::Ledger(const std::string& path, Use use) : path_(path) {
    try {
        Open(use);
    } catch (...) {
        Close();
        throw;
    }
}

void Ledger::Open(Use use) {
    const bool fresh = !Exists(path_);
    if (fresh && use == Use::Read)
        throw LedgerError("no ledger at " + path_);
    int flags = use == Use::Read ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | (fresh ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path_.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        Fail("cannot open the ledger");
    if (use == Use::Keep) {
        // A second bridge on the same ledger would count every pulse twice.
        // The lock is the file's own and goes with the process, however it
        // ends; it is taken on a descriptor held open to the end, as closing
        // any descriptor of the file would let go of SQLite's own locks.
        lock_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (lock_ < 0)
            throw LedgerError("cannot open the ledger " + path_ + ": " + std::strerror(errno));
        if (flock(lock_, LOCK_EX | LOCK_NB) != 0)
            throw LedgerError(errno == EWOULDBLOCK ? "the ledger " + path_ + " is in use by another korrin-bridge"
                                                   : "cannot lock the ledger " + path_ + ": " + std::strerror(errno));
    }
    sqlite3_busy_timeout(db_, 5000);
    int layout = 0;
    {
        Statement version(Prepare("PRAGMA user_version"));
        int code;
        if (!version.Step(code))
            Fail(sqlite3_errcode(db_) == SQLITE_NOTADB ? "is not a ledger" : "cannot read the ledger");
        layout = static_cast<int>(version.Integer(0));
    }
    if (layout > kLayout)
        throw LedgerError("the ledger " + path_ + " is of layout " + std::to_string(layout) +
                          ", written by a newer korrin-bridge; this one knows layout " + std::to_string(kLayout) +
                          " and leaves it untouched");
    if (layout == 0) {
        Statement tables(Prepare("SELECT count(*) FROM sqlite_master"));
        int code;
        if (!tables.Step(code))
            Fail("cannot read the ledger");
        if (tables.Integer(0) != 0 || use == Use::Read)
            throw LedgerError(path_ + " is an SQLite database but no korrin-bridge ledger");
        Execute("BEGIN IMMEDIATE");
        Execute(kSchema);
        Execute("COMMIT");
    }
    if (layout == 1 && use == Use::Keep) {
        // In one transaction: a bridge ended midway leaves layout 1 whole.
        Execute("BEGIN IMMEDIATE");
        try {
            Execute(kFromLayout1);
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        Execute("COMMIT");
    }
    if (use == Use::Keep) {
        // A commit is whole after the process ends at any point; one that
        // must outlast a power loss too is written through (Save's durable).
        Execute("PRAGMA journal_mode = WAL");
        Execute("PRAGMA synchronous = NORMAL");
        // A bridge that was killed may have left its last commits in the
        // system's cache only: on disk before anything of them is shown.
        Sync(lock_, path_);
        const std::string log = path_ + "-wal";
        const int descriptor = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor >= 0) {
            Sync(descriptor, log);
            ::close(descriptor);
        }
    }
}

Ledger::~Ledger() { Close(); }

void Ledger::Close() {
    for (auto& [text, statement] : prepared_)
        sqlite3_finalize(statement);
    prepared_.clear();
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
    if (lock_ >= 0)
        ::close(lock_);
    lock_ = -1;
}

void Ledger::Fail(const std::string& doing) {
    throw LedgerError(path_ + ": " + doing + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
}

void Ledger::Execute(const char* statements) {
    char* message = nullptr;
    if (sqlite3_exec(db_, statements, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string words = message ? message : "failed";
        sqlite3_free(message);
        throw LedgerError(path_ + ": " + words);
    }
}

sqlite3_stmt* Ledger::Prepare(const char* statement) {
    sqlite3_stmt*& prepared = prepared_[statement];
    if (!prepared && sqlite3_prepare_v3(db_, statement, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) != SQLITE_OK)
        Fail(sqlite3_errcode(db_) == SQLITE_NOTADB ? "is not a ledger" : "cannot read the ledger");
    return prepared;
}

std::optional<std::int64_t> Ledger::UnitId(const std::string& address) {
    Statement find(Prepare("SELECT id FROM unit WHERE address = ?"));
    int code;
    if (find.Bind(1, address).Step(code))
        return find.Integer(0);
    return std::nullopt;
}

UnitRecord Ledger::Load(const std::string& address) {
    Statement load(Prepare(
        "SELECT total, raw_count, epoch, measurement, read_at, rate, unit_id, model FROM unit WHERE address = ?"));
    UnitRecord record;
    int code;
    if (load.Bind(1, address).Step(code)) {
        record.total = load.Integer(0);
        record.rawCount = static_cast<unsigned>(load.Integer(1));
        record.epoch = load.Integer(2);
        record.measurement = static_cast<Measurement>(load.Integer(3));
        record.readAt = load.Real(4);
        record.rate = load.Real(5);
        record.unitId = static_cast<int>(load.Integer(6));
        record.model = static_cast<int>(load.Integer(7));
    } else if (code != SQLITE_DONE) {
        Fail("cannot read unit " + address);
    }
    return record;
}

GapTotals Ledger::Gaps(const std::string& address) {
    Statement sum(Prepare("SELECT count(*), total(gap.end - gap.start), total(estimate) FROM gap "
                          "JOIN unit ON unit.id = gap.unit WHERE address = ?"));
    GapTotals totals;
    int code;
    if (!sum.Bind(1, address).Step(code))
        Fail("cannot read the gaps of " + address);
    totals.gaps = sum.Integer(0);
    totals.seconds = sum.Real(1);
    totals.estimate = sum.Real(2);
    Statement last(Prepare("SELECT start, end, estimate, why FROM gap JOIN unit ON unit.id = gap.unit "
                           "WHERE address = ? ORDER BY start DESC LIMIT 1"));
    if (last.Bind(1, address).Step(code))
        totals.last = Gap{last.Real(0), last.Real(1), last.Real(2), last.Text(3)};
    else if (code != SQLITE_DONE)
        Fail("cannot read the last gap of " + address);
    return totals;
}

void Ledger::Save(const std::vector<LedgerEntry>& entries, bool durable) {
    if (durable)
        Execute("PRAGMA synchronous = FULL");
    Execute("BEGIN IMMEDIATE");
    try {
        for (const LedgerEntry& entry : entries) {
            const std::string& address = entry.address;
            const UnitRecord& record = entry.record;
            int code;
            // A unit's row is found by its address once; after that it is
            // updated by its id: a lookup of the primary key, not an upsert
            // through the address's index. The address is checked too, so a
            // row that went behind the bridge's back is made again as before.
            auto known = ids_.find(address);
            std::int64_t unit = 0;
            if (known != ids_.end()) {
                Statement update(Prepare("UPDATE unit SET total = ?, raw_count = ?, epoch = ?, measurement = ?, "
                                         "read_at = ?, rate = ?, unit_id = ?, model = ? WHERE id = ? AND address = ?"));
                update.Bind(1, record.total).Bind(2, static_cast<std::int64_t>(record.rawCount)).Bind(3, record.epoch);
                update.Bind(4, static_cast<std::int64_t>(record.measurement)).Bind(5, record.readAt).Bind(6, record.rate);
                update.Bind(7, std::int64_t{record.unitId}).Bind(8, std::int64_t{record.model});
                update.Bind(9, known->second).Bind(10, address).Step(code);
                if (code != SQLITE_DONE)
                    Fail("cannot save unit " + address);
                if (sqlite3_changes(db_) == 1)
                    unit = known->second;
            }
            if (unit == 0) {
                Statement save(Prepare(
                    "INSERT INTO unit (address, total, raw_count, epoch, measurement, read_at, rate, unit_id, model) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
                    "ON CONFLICT (address) DO UPDATE SET total = excluded.total, raw_count = excluded.raw_count, "
                    "epoch = excluded.epoch, measurement = excluded.measurement, read_at = excluded.read_at, "
                    "rate = excluded.rate, unit_id = excluded.unit_id, model = excluded.model RETURNING id"));
                save.Bind(1, address).Bind(2, record.total).Bind(3, static_cast<std::int64_t>(record.rawCount));
                save.Bind(4, record.epoch).Bind(5, static_cast<std::int64_t>(record.measurement)).Bind(6, record.readAt);
                save.Bind(7, record.rate).Bind(8, std::int64_t{record.unitId}).Bind(9, std::int64_t{record.model});
                if (!save.Step(code))
                    Fail("cannot save unit " + address);
                unit = save.Integer(0);
                ids_[address] = unit;
            }
            if (entry.gap) {
                const Gap& gap = *entry.gap;
                Statement insert(Prepare("INSERT INTO gap (unit, start, end, estimate, why) VALUES (?, ?, ?, ?, ?)"));
                insert.Bind(1, unit).Bind(2, gap.start).Bind(3, gap.end).Bind(4, gap.estimate).Bind(5, gap.why).Step(code);
                if (code != SQLITE_DONE)
                    Fail("cannot save a gap of " + address);
            }
            Statement minute(Prepare("INSERT INTO minute (unit, minute, total) VALUES (?, ?, ?) "
                                     "ON CONFLICT (unit, minute) DO UPDATE SET total = excluded.total"));
            minute.Bind(1, unit).Bind(2, static_cast<std::int64_t>(std::floor(record.readAt / 60))).Bind(3, record.total);
            minute.Step(code);
            if (code != SQLITE_DONE)
                Fail("cannot save the minute's total of " + address);
        }
        Execute("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        // The rows inserted by this transaction are gone with it.
        ids_.clear();
        throw;
    }
    if (durable)
        Execute("PRAGMA synchronous = NORMAL");
}

void Ledger::Prune(int historyDays, double now) {
    Statement prune(Prepare("DELETE FROM minute WHERE minute < ?"));
    int code;
    prune.Bind(1, static_cast<std::int64_t>(std::floor(now / 60)) - static_cast<std::int64_t>(historyDays) * 1440).Step(code);
    if (code != SQLITE_DONE)
        Fail("cannot let go of old minutes");
}

std::vector<std::string> Ledger::Units() {
    Statement list(Prepare("SELECT address FROM unit ORDER BY id"));
    std::vector<std::string> units;
    int code;
    while (list.Step(code))
        units.push_back(list.Text(0));
    return units;
}

PeriodTotals Ledger::Period(const std::string& address, double from, double to) {
    PeriodTotals period;
    std::optional<std::int64_t> unit = UnitId(address);
    if (!unit)
        return period;
    // The total at a moment is the last minute's before it: the minute that
    // ends there holds the last reading made within it.
    auto totalAt = [&](double moment) -> std::int64_t {
        Statement at(Prepare("SELECT total FROM minute WHERE unit = ? AND minute < ? ORDER BY minute DESC LIMIT 1"));
        int code;
        return at.Bind(1, *unit).Bind(2, static_cast<std::int64_t>(std::floor(moment / 60))).Step(code) ? at.Integer(0) : 0;
    };
    period.pulses = totalAt(to) - totalAt(from);
    Statement gaps(Prepare("SELECT count(*), total(end - start), total(estimate) FROM gap "
                           "WHERE unit = ? AND start >= ? AND start < ?"));
    int code;
    if (!gaps.Bind(1, *unit).Bind(2, from).Bind(3, to).Step(code))
        Fail("cannot read the gaps of " + address);
    period.gaps = {gaps.Integer(0), gaps.Real(1), gaps.Real(2), std::nullopt};
    return period;
}
