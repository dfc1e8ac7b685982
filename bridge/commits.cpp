#include "bridge/commits.h"

namespace {

// A transaction goes to disk when the last to go there is this old: a sync
// costs milliseconds, and everything committed since goes with it, as the
// ledger's log is written in order.
constexpr auto kOnDiskEvery = std::chrono::seconds(1);
// Readings commit at least this often while any unit is read; once none has
// for this long, the last transaction goes to disk on its own.
constexpr auto kSettleAfter = 2 * kOnDiskEvery;

} // namespace

struct Commits::Batch {
    explicit Batch(asio::io_context& io) : done(io, asio::steady_timer::time_point::max()) {}
    std::vector<LedgerEntry> entries;
    bool durable = false;
    std::uint64_t number = 0;
    asio::steady_timer done; // cancelled once the transaction has ended
    std::string fault;       // why it failed; empty when it was committed
};

asio::awaitable<std::uint64_t> Commits::Commit(const LedgerEntry& entry, bool durable) {
    if (!open_) {
        // Flushed once the readings already under way have had their turn:
        // those whose replies came in the same moment join this batch.
        open_ = std::make_shared<Batch>(io_);
        asio::post(io_, [this, batch = open_] { Flush(batch); });
    }
    std::shared_ptr<Batch> batch = open_;
    batch->entries.push_back(entry);
    batch->durable = batch->durable || durable;
    boost::system::error_code ended;
    co_await batch->done.async_wait(asio::redirect_error(asio::use_awaitable, ended));
    if (!batch->fault.empty())
        throw LedgerError(batch->fault);
    co_return batch->number;
}

void Commits::Flush(const std::shared_ptr<Batch>& batch) {
    open_.reset();
    const bool durable = batch->durable || std::chrono::steady_clock::now() - onDiskAt_ >= kOnDiskEvery;
    try {
        ledger_.Save(batch->entries, durable);
        batch->number = ++flushed_;
        if (durable) {
            onDisk_ = flushed_;
            onDiskAt_ = std::chrono::steady_clock::now();
            settle_.cancel();
        } else {
            settle_.expires_after(kSettleAfter);
            settle_.async_wait([this, batch](const boost::system::error_code& cancelled) {
                if (!cancelled)
                    Settle(batch);
            });
        }
    } catch (const LedgerError& error) {
        batch->fault = error.what();
    }
    batch->done.cancel();
}

void Commits::Settle(const std::shared_ptr<Batch>& last) {
    // Its records stand as they are: saved again, they change nothing but
    // where they are. Its gaps are in the ledger once already.
    std::vector<LedgerEntry> entries = last->entries;
    for (LedgerEntry& entry : entries)
        entry.gap.reset();
    try {
        ledger_.Save(entries, true);
        onDisk_ = last->number;
        onDiskAt_ = std::chrono::steady_clock::now();
    } catch (const LedgerError&) {
        // The next reading's commit fails as this did, and stops the bridge.
    }
}
