#include "bridge/commits.h"

struct Commits::Batch {
    explicit Batch(asio::io_context& io) : done(io, asio::steady_timer::time_point::max()) {}
    std::vector<LedgerEntry> entries;
    bool durable = false;
    asio::steady_timer done; // cancelled once the transaction has ended
    std::string fault;       // why it failed; empty when it was committed
};

asio::awaitable<void> Commits::Commit(const LedgerEntry& entry, bool durable) {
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
}

void Commits::Flush(const std::shared_ptr<Batch>& batch) {
    open_.reset();
    try {
        ledger_.Save(batch->entries, batch->durable);
    } catch (const LedgerError& error) {
        batch->fault = error.what();
    }
    batch->done.cancel();
}
