// Group commit: the readings that come in together, one for each unit, go
// into the ledger in one transaction, and each reading goes on only once its
// own is committed. A commit costs the same for one unit as for a thousand.
#pragma once

#include "bridge/ledger.h"
#include "net/asio.h"

#include <memory>

class Commits {
public:
    Commits(asio::io_context& io, Ledger& ledger) : io_(io), ledger_(ledger) {}

    // Returns once the entry is committed with the others that came before
    // the transaction began; throws LedgerError when it could not be.
    // durable makes the whole transaction proof against a power loss.
    asio::awaitable<void> Commit(const LedgerEntry& entry, bool durable);

private:
    struct Batch;
    void Flush(const std::shared_ptr<Batch>& batch);

    asio::io_context& io_;
    Ledger& ledger_;
    std::shared_ptr<Batch> open_; // taking entries until it is flushed
};
