// Group commit: the readings that come in together, one for each unit, go
// into the ledger in one transaction, and each reading goes on only once its
// own is committed. A commit costs the same for one unit as for a thousand;
// one on disk, proof against a power loss, is made about once a second.
#pragma once

#include "bridge/ledger.h"
#include "net/asio.h"

#include <cstdint>
#include <memory>

class Commits {
public:
    Commits(asio::io_context& io, Ledger& ledger) : io_(io), ledger_(ledger), settle_(io) {}

    // Returns the number of the transaction the entry went in, once it is
    // committed with the others that came before it began; throws
    // LedgerError when it could not be. durable puts it on disk before it
    // returns.
    asio::awaitable<std::uint64_t> Commit(const LedgerEntry& entry, bool durable);
    // The last transaction on disk: it and every one before it outlast a
    // power loss. 0 is what the ledger held at the start, on disk already.
    std::uint64_t OnDisk() const { return onDisk_; }

private:
    struct Batch;
    void Flush(const std::shared_ptr<Batch>& batch);
    // The last transaction, not on disk, saved again to disk once no other
    // has come for a while: units that stop being read keep no total unshown.
    void Settle(const std::shared_ptr<Batch>& last);

    asio::io_context& io_;
    Ledger& ledger_;
    std::shared_ptr<Batch> open_; // taking entries until it is flushed
    std::uint64_t flushed_ = 0;   // transactions so far
    std::uint64_t onDisk_ = 0;
    std::chrono::steady_clock::time_point onDiskAt_; // when the last one on disk ended
    asio::steady_timer settle_;
};
