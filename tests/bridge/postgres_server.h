// Debian's PostgreSQL 15 started for a test in a folder of its own, on a
// Unix socket there and no TCP port, and stopped when the test ends.
#pragma once

#include "tests/support/temporary_folder.h"

#include <string>
#include <vector>

class PostgresServer {
public:
    // Makes its cluster (as the postgres user when run as root: initdb
    // refuses root) and starts it; throws std::runtime_error, with what it
    // said, when it does not take connections within a generous deadline.
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // A libpq connection string for its superuser, who needs no password.
    std::string Connection() const;
    // Ends it (pg_ctl stop -m fast), and starts it again on the same files.
    void Stop();
    void Start();
    // The statement's rows, each row's values joined by '|'; throws
    // std::runtime_error when it fails.
    std::vector<std::string> Query(const std::string& statement) const;
    // The first row's first value; throws when there is none.
    std::string Value(const std::string& statement) const;

private:
    std::vector<std::string> AsServer(std::vector<std::string> command) const;
    void Run(const std::vector<std::string>& command) const;

    TemporaryFolder folder_;
    std::string data_;
    bool running_ = false;
};
