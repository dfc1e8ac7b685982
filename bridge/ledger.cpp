#include "bridge/ledger.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <random>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr std::int64_t kMinutesADay = 1440;
// A WAL longer than this is checkpointed after the commit that made it so.
constexpr int kCheckpointFrames = 1000;
// SQLite's documented file formats: the database's header, and the WAL's
// header and frame header that come before each page.
constexpr int kDatabaseHeader = 100, kPageSizeAt = 16, kApplicationIdAt = 68;
constexpr int kWalHeader = 32, kFrameHeader = 24;
constexpr std::uint32_t kWalMagic = 0x377f0682, kWalVersion = 3007000;

// The ledger's layout; a ledger says which it has in user_version. A bridge
// refuses a ledger of a later layout rather than guess at it.
constexpr int kLayout = 3;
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
    why TEXT NOT NULL,
    shipped INTEGER NOT NULL DEFAULT 0);
CREATE INDEX gap_by_start ON gap(unit, start);
CREATE TABLE minute (
    unit INTEGER NOT NULL REFERENCES unit(id),
    minute INTEGER NOT NULL,
    total INTEGER NOT NULL,
    PRIMARY KEY (unit, minute)) WITHOUT ROWID;
CREATE TABLE shipped (
    unit INTEGER PRIMARY KEY REFERENCES unit(id),
    minute INTEGER NOT NULL,
    total INTEGER NOT NULL);
PRAGMA user_version = 3;
)";
// Layout 2 keeps each unit's identification, -1 until a reading brings it.
constexpr const char* kFromLayout1 = R"(
ALTER TABLE unit ADD COLUMN unit_id INTEGER NOT NULL DEFAULT -1;
ALTER TABLE unit ADD COLUMN model INTEGER NOT NULL DEFAULT -1;
PRAGMA user_version = 2;
)";
// Layout 3 keeps what has gone to the fleet's database: each unit's last
// minute shipped with its total, and a mark on every gap shipped.
constexpr const char* kFromLayout2 = R"(
ALTER TABLE gap ADD COLUMN shipped INTEGER NOT NULL DEFAULT 0;
CREATE TABLE shipped (
    unit INTEGER PRIMARY KEY REFERENCES unit(id),
    minute INTEGER NOT NULL,
    total INTEGER NOT NULL);
PRAGMA user_version = 3;
)";

// Gaps are kept for ever, a year's may be millions, and only those not
// shipped yet are looked for, at every shipment and in the backlog's count.
// An index changes nothing an older bridge of the same layout reads or
// writes, so it makes no layout of its own: a ledger gets it when a bridge
// that knows it first keeps it.
constexpr const char* kUnshippedGapsIndex =
    "CREATE INDEX IF NOT EXISTS gap_unshipped ON gap(unit, start) WHERE shipped = 0";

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
    bool Null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
    double Real(int column) const { return sqlite3_column_double(statement_, column); }
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(statement_, column);
        return text ? reinterpret_cast<const char*>(text) : "";
    }

private:
    sqlite3_stmt* statement_;
};

std::uint32_t BigEndian(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// The first bytes of a file, as many as it has up to the count.
std::string FirstBytes(int file, std::size_t count) {
    std::string bytes(count, '\0');
    ssize_t got = pread(file, bytes.data(), count, 0);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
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
    if (use == Use::Keep)
        LockPath();
    struct stat status;
    const bool fresh = stat(path_.c_str(), &status) != 0;
    if (fresh && use == Use::Read)
        throw LedgerError("no ledger at " + path_);
    // A file of no bytes is what a failed copy or a full disk leaves: it is
    // refused like any other file that holds no ledger.
    if (!fresh && S_ISREG(status.st_mode) && status.st_size == 0)
        throw LedgerError(path_ + " is an empty file, not a ledger; a new ledger is made only where no file is");
    if (!fresh)
        CheckWal();
    int flags = use == Use::Read ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | (fresh ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path_.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        Fail("cannot open the ledger");
    if (use == Use::Keep) {
        // The lock on the path keeps out a bridge on the same path; this one
        // keeps out a bridge on another path to the same file. It is the
        // file's own and goes with the process, however it ends; it is taken
        // on a descriptor held open to the end, as closing any descriptor of
        // the file would let go of SQLite's own locks.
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
    if (layout != 0 && layout < kLayout && use == Use::Keep) {
        // In one transaction: a bridge ended midway leaves the layout before whole.
        Execute("BEGIN IMMEDIATE");
        try {
            if (layout == 1)
                Execute(kFromLayout1);
            Execute(kFromLayout2);
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        Execute("COMMIT");
    }
    if (use == Use::Keep) {
        Execute(kUnshippedGapsIndex);
        // The mark is set before the ledger is in WAL mode, or written
        // through to the file at once, so that the file always holds it.
        {
            Statement id(Prepare("PRAGMA application_id"));
            int code;
            if (!id.Step(code))
                Fail("cannot read the ledger");
            mark_ = id.Integer(0);
        }
        if (mark_ == 0) {
            std::random_device random;
            mark_ = std::uniform_int_distribution<std::int64_t>(1, INT_MAX)(random);
            MarkWal();
            Execute("PRAGMA wal_checkpoint(TRUNCATE)");
        }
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
        // The hook takes the place of SQLite's own checkpoints: see MarkWal.
        sqlite3_wal_hook(
            db_,
            [](void* ledger, sqlite3*, const char*, int frames) {
                static_cast<Ledger*>(ledger)->walFrames_ = frames;
                return SQLITE_OK;
            },
            this);
    }
}

// A bridge on the same path stays out even while this one's file is deleted
// or replaced, until this one sees it and stops: a lock on the file would go
// with the file. The socket's name is in Linux's abstract namespace, so it
// is no file to delete and goes with the process, however it ends.
void Ledger::LockPath() {
    std::string name = path_;
    const std::size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    if (char* real = realpath(folder.c_str(), nullptr)) {
        name = std::string(real) + "/" + path_.substr(slash == std::string::npos ? 0 : slash + 1);
        std::free(real);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name = "korrin-bridge ledger " + name;
    if (name.size() >= sizeof address.sun_path - 1)
        name = "korrin-bridge ledger #" + std::to_string(std::hash<std::string>{}(name));
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    pathLock_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (pathLock_ < 0)
        throw LedgerError("cannot lock the ledger " + path_ + ": " + std::strerror(errno));
    if (bind(pathLock_, reinterpret_cast<const sockaddr*>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0)
        throw LedgerError(errno == EADDRINUSE ? "the ledger " + path_ + " is in use by another korrin-bridge"
                                              : "cannot lock the ledger " + path_ + ": " + std::strerror(errno));
}

// SQLite takes a WAL beside a database for that database's own and
// checkpoints it into the file; nothing in a WAL names its database. The
// ledger's every WAL begins with its page 1, which holds the ledger's mark
// (MarkWal). A WAL that holds a whole frame is taken only when its page size
// is the ledger's and its first frame is page 1 with the ledger's mark;
// anything shorter holds no frame and SQLite ignores it.
void Ledger::CheckWal() {
    const std::string walPath = path_ + "-wal";
    const int wal = ::open(walPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (wal < 0) {
        if (errno == ENOENT)
            return;
        throw LedgerError("cannot read " + walPath + ", the WAL of the ledger " + path_ + ": " + std::strerror(errno));
    }
    const std::string walStart = FirstBytes(wal, kWalHeader + kFrameHeader + kDatabaseHeader);
    struct stat status {};
    fstat(wal, &status);
    ::close(wal);
    const int database = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string header = database < 0 ? "" : FirstBytes(database, kDatabaseHeader);
    if (database >= 0)
        ::close(database);
    if (walStart.size() < kWalHeader)
        return;
    const auto* w = reinterpret_cast<const unsigned char*>(walStart.data());
    const std::uint32_t pageSize = BigEndian(w + 8);
    if ((BigEndian(w) & ~1u) != kWalMagic || BigEndian(w + 4) != kWalVersion ||
        status.st_size < static_cast<off_t>(kWalHeader + kFrameHeader) + pageSize)
        return;
    const auto* d = reinterpret_cast<const unsigned char*>(header.data());
    // The database's page size is two bytes; 1 stands for 65536.
    const std::uint32_t ledgerPageSize = header.size() < kDatabaseHeader ? 0 : d[kPageSizeAt] << 8 | d[kPageSizeAt + 1];
    const bool ours = walStart.size() == static_cast<std::size_t>(kWalHeader + kFrameHeader + kDatabaseHeader) &&
                      header.size() == static_cast<std::size_t>(kDatabaseHeader) &&
                      pageSize == (ledgerPageSize == 1 ? 65536 : ledgerPageSize) && BigEndian(w + kWalHeader) == 1 &&
                      BigEndian(w + kWalHeader + kFrameHeader + kApplicationIdAt) == BigEndian(d + kApplicationIdAt) &&
                      BigEndian(d + kApplicationIdAt) != 0;
    if (!ours)
        throw LedgerError(walPath + " is not the WAL of the ledger " + path_ +
                          " (it was written for another database); both are left untouched");
}

// Writes page 1, and with it the mark, into the WAL: the first frame of a
// new WAL when the last checkpoint took in all of the one before.
void Ledger::MarkWal() { Execute(("PRAGMA application_id = " + std::to_string(mark_)).c_str()); }

void Ledger::Checkpoint() {
    if (walFrames_ < kCheckpointFrames)
        return;
    int frames = 0, done = 0;
    // Passive: a report reading the ledger is never waited for, and a
    // checkpoint that cannot be made now is made after a later commit.
    const int result = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &done);
    if (result == SQLITE_BUSY || result == SQLITE_LOCKED)
        return;
    if (result != SQLITE_OK)
        Fail("cannot checkpoint the ledger");
    if (frames == done)
        MarkWal();
}

// Nothing is written until the first commit or prune, so that a ledger
// refused after its opening (a malformed page in a unit's record) is left
// as it was.
void Ledger::BeforeWriting() {
    CheckInPlace();
    if (!marked_)
        MarkWal();
    marked_ = true;
}

// The bridge must not count into a file that is gone from its path, nor
// write over one put there in its place: a second bridge could be on it.
void Ledger::CheckInPlace() {
    struct stat there {}, held {};
    if (stat(path_.c_str(), &there) != 0 || fstat(lock_, &held) != 0 || there.st_dev != held.st_dev ||
        there.st_ino != held.st_ino)
        throw LedgerError("the ledger " + path_ + " was deleted or replaced while the bridge ran; nothing more is "
                          "counted into it");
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
    if (pathLock_ >= 0)
        ::close(pathLock_);
    pathLock_ = -1;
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
    BeforeWriting();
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
            if (entry.shippedUpTo) {
                Statement mark(Prepare("INSERT INTO shipped (unit, minute, total) VALUES (?, ?, ?) "
                                       "ON CONFLICT (unit) DO UPDATE SET minute = excluded.minute, total = excluded.total"));
                mark.Bind(1, unit).Bind(2, entry.shippedUpTo->minute).Bind(3, entry.shippedUpTo->total).Step(code);
                if (code != SQLITE_DONE)
                    Fail("cannot mark the handed over total of " + address + " shipped");
            }
            // A wall clock set back would write an earlier minute a total above
            // those of the minutes after it, and a report negative pulses:
            // readings stay in the newest minute until the clock is past it.
            // A minute shipped to the fleet's database, or read for a batch
            // on its way there, never changes: a reading that would still
            // fall in it goes to the minute after.
            const std::int64_t readMinute = static_cast<std::int64_t>(std::floor(record.readAt / 60));
            const auto forShipping = readForShipping_.find(unit);
            Statement minute(Prepare("INSERT INTO minute (unit, minute, total) VALUES "
                                     "(?1, max(?2, ?4, coalesce((SELECT max(minute) FROM minute WHERE unit = ?1), ?2), "
                                     "coalesce((SELECT minute + 1 FROM shipped WHERE unit = ?1), ?2)), ?3) "
                                     "ON CONFLICT (unit, minute) DO UPDATE SET total = excluded.total"));
            minute.Bind(1, unit).Bind(2, readMinute).Bind(3, record.total);
            minute.Bind(4, forShipping == readForShipping_.end() ? readMinute : forShipping->second + 1);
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
    Checkpoint();
}

std::int64_t Ledger::PruneBelow(int historyDays, double now) {
    if (!newest_) {
        Statement newest(Prepare("SELECT max(read_at) FROM unit"));
        int code;
        if (!newest.Step(code))
            Fail("cannot read the newest reading");
        newest_ = newest.Null(0) ? now : newest.Real(0);
        newestSeen_ = std::chrono::steady_clock::now();
    }
    const double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - newestSeen_).count();
    return static_cast<std::int64_t>(std::floor(std::min(now, *newest_ + passed) / 60)) - historyDays * kMinutesADay;
}

std::vector<std::int64_t> Ledger::UnitIds() {
    Statement list(Prepare("SELECT id FROM unit ORDER BY id"));
    std::vector<std::int64_t> ids;
    int code;
    while (list.Step(code))
        ids.push_back(list.Integer(0));
    if (code != SQLITE_DONE)
        Fail("cannot read the units");
    return ids;
}

bool Ledger::PruneSlice(std::int64_t unit, std::int64_t below) {
    std::int64_t from = 0;
    int code;
    {
        Statement oldest(Prepare("SELECT min(minute) FROM minute WHERE unit = ?"));
        if (!oldest.Bind(1, unit).Step(code))
            Fail("cannot read the oldest minute");
        if (oldest.Null(0) || oldest.Integer(0) >= below)
            return false;
        from = oldest.Integer(0);
    }
    BeforeWriting();
    {
        Statement prune(Prepare(kPruneSlice));
        prune.Bind(1, unit).Bind(2, std::min(below, from + kMinutesADay)).Step(code);
        if (code != SQLITE_DONE)
            Fail("cannot let go of old minutes");
    }
    Checkpoint();
    return true;
}

std::vector<std::string> Ledger::Units() {
    Statement list(Prepare("SELECT address FROM unit ORDER BY id"));
    std::vector<std::string> units;
    int code;
    while (list.Step(code))
        units.push_back(list.Text(0));
    if (code != SQLITE_DONE)
        Fail("cannot read the units");
    return units;
}

PeriodTotals Ledger::Period(const std::string& address, double from, double to) {
    PeriodTotals period;
    std::optional<std::int64_t> unit = UnitId(address);
    if (!unit)
        return period;
    const auto minuteOf = [](double moment) { return static_cast<std::int64_t>(std::floor(moment / 60)); };
    int code;
    // The total at a moment is the last minute's before it: the minute that
    // ends there holds the last reading made within it. Without a minute
    // before the period, its first total is not known: it was let go, or the
    // unit was not taken over yet. Without one at its end or later, pulses
    // the unit counted before the end may still be read.
    Statement before(Prepare("SELECT 1 FROM minute WHERE unit = ? AND minute < ? LIMIT 1"));
    const bool begun = before.Bind(1, *unit).Bind(2, minuteOf(from)).Step(code);
    if (!begun && code != SQLITE_DONE)
        Fail("cannot read the minutes of " + address);
    Statement after(Prepare("SELECT 1 FROM minute WHERE unit = ? AND minute >= ? LIMIT 1"));
    const bool ended = after.Bind(1, *unit).Bind(2, minuteOf(to)).Step(code);
    if (!ended && code != SQLITE_DONE)
        Fail("cannot read the minutes of " + address);
    if (begun && ended) {
        auto totalAt = [&](double moment) -> std::int64_t {
            Statement at(Prepare("SELECT total FROM minute WHERE unit = ? AND minute < ? ORDER BY minute DESC LIMIT 1"));
            if (!at.Bind(1, *unit).Bind(2, minuteOf(moment)).Step(code))
                Fail("cannot read the minutes of " + address);
            return at.Integer(0);
        };
        period.pulses = totalAt(to) - totalAt(from);
    }
    Statement gaps(Prepare("SELECT count(*), total(end - start), total(estimate) FROM gap "
                           "WHERE unit = ? AND start >= ? AND start < ?"));
    if (!gaps.Bind(1, *unit).Bind(2, from).Bind(3, to).Step(code))
        Fail("cannot read the gaps of " + address);
    period.gaps = {gaps.Integer(0), gaps.Real(1), gaps.Real(2), std::nullopt};
    return period;
}

Unshipped Ledger::UnshippedOf(const std::string& address, std::int64_t closedBelow, std::size_t most) {
    Unshipped rows;
    rows.address = address;
    std::optional<std::int64_t> unit = UnitId(address);
    if (!unit)
        return rows;
    const std::optional<MinuteTotal> last = LastShipped(*unit);
    const std::int64_t after = last ? last->minute : std::numeric_limits<std::int64_t>::min();
    rows.totalBefore = last ? last->total : 0;
    int code;
    // The newest minute may still grow; those before it never do.
    Statement minutes(Prepare("SELECT minute, total FROM minute WHERE unit = ?1 AND minute > ?2 AND "
                              "(minute < ?3 OR minute < (SELECT max(minute) FROM minute WHERE unit = ?1)) "
                              "ORDER BY minute LIMIT ?4"));
    minutes.Bind(1, *unit).Bind(2, after).Bind(3, closedBelow).Bind(4, static_cast<std::int64_t>(most));
    while (minutes.Step(code))
        rows.minutes.push_back({minutes.Integer(0), minutes.Integer(1)});
    if (code != SQLITE_DONE)
        Fail("cannot read the minutes of " + address);
    if (!rows.minutes.empty()) {
        std::int64_t& newest = readForShipping_.try_emplace(*unit, rows.minutes.back().minute).first->second;
        newest = std::max(newest, rows.minutes.back().minute);
    }
    Statement gaps(Prepare("SELECT start, end, estimate, why FROM gap WHERE unit = ? AND shipped = 0 "
                           "ORDER BY start LIMIT ?"));
    gaps.Bind(1, *unit).Bind(2, static_cast<std::int64_t>(most - rows.minutes.size()));
    while (gaps.Step(code))
        rows.gaps.push_back(Gap{gaps.Real(0), gaps.Real(1), gaps.Real(2), gaps.Text(3)});
    if (code != SQLITE_DONE)
        Fail("cannot read the gaps of " + address);
    return rows;
}

void Ledger::MarkShipped(const std::vector<Unshipped>& shipped) {
    BeforeWriting();
    Execute("BEGIN IMMEDIATE");
    try {
        for (const Unshipped& rows : shipped) {
            std::optional<std::int64_t> unit = UnitId(rows.address);
            if (!unit)
                continue;
            int code;
            if (!rows.minutes.empty()) {
                Statement mark(Prepare("INSERT INTO shipped (unit, minute, total) VALUES (?, ?, ?) "
                                       "ON CONFLICT (unit) DO UPDATE SET minute = excluded.minute, total = excluded.total"));
                mark.Bind(1, *unit).Bind(2, rows.minutes.back().minute).Bind(3, rows.minutes.back().total).Step(code);
                if (code != SQLITE_DONE)
                    Fail("cannot mark the minutes of " + rows.address + " shipped");
            }
            for (const Gap& gap : rows.gaps) {
                Statement mark(Prepare("UPDATE gap SET shipped = 1 WHERE unit = ? AND start = ?"));
                mark.Bind(1, *unit).Bind(2, gap.start).Step(code);
                if (code != SQLITE_DONE)
                    Fail("cannot mark a gap of " + rows.address + " shipped");
            }
        }
        Execute("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    Checkpoint();
}

Backlog Ledger::BacklogOf(const std::string& address, std::int64_t closedBelow) {
    Backlog backlog;
    std::optional<std::int64_t> unit = UnitId(address);
    if (!unit)
        return backlog;
    const std::optional<MinuteTotal> last = LastShipped(*unit);
    int code;
    Statement minutes(Prepare("SELECT count(*), min(minute) FROM minute WHERE unit = ?1 AND minute > ?2 AND "
                              "(minute < ?3 OR minute < (SELECT max(minute) FROM minute WHERE unit = ?1))"));
    minutes.Bind(1, *unit).Bind(2, last ? last->minute : std::numeric_limits<std::int64_t>::min()).Bind(3, closedBelow);
    if (!minutes.Step(code))
        Fail("cannot read the minutes of " + address);
    backlog.rows = minutes.Integer(0);
    if (!minutes.Null(1))
        backlog.oldest = static_cast<double>(minutes.Integer(1) * 60);
    Statement gaps(Prepare(kUnshippedGaps));
    if (!gaps.Bind(1, *unit).Step(code))
        Fail("cannot read the gaps of " + address);
    backlog.rows += gaps.Integer(0);
    if (!gaps.Null(1))
        backlog.oldest = std::min(backlog.oldest.value_or(gaps.Real(1)), gaps.Real(1));
    return backlog;
}

std::optional<MinuteTotal> Ledger::LastShipped(std::int64_t unit) {
    Statement mark(Prepare("SELECT minute, total FROM shipped WHERE unit = ?"));
    int code;
    if (mark.Bind(1, unit).Step(code))
        return MinuteTotal{mark.Integer(0), mark.Integer(1)};
    if (code != SQLITE_DONE)
        Fail("cannot read what has been shipped");
    return std::nullopt;
}

std::optional<MinuteTotal> Ledger::ShippedUpTo(const std::string& address) {
    const std::optional<std::int64_t> unit = UnitId(address);
    return unit ? LastShipped(*unit) : std::nullopt;
}

std::int64_t Ledger::FirstUnshipped(std::int64_t unit) {
    const std::optional<MinuteTotal> last = LastShipped(unit);
    return last ? last->minute + 1 : std::numeric_limits<std::int64_t>::min();
}
