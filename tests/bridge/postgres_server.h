// Debian's PostgreSQL 15 started for a test in a folder of its own, on a
// Unix socket there and, when asked, a TCP port of 127.0.0.1 for TLS, and
// stopped when the test ends.
#pragma once

#include "tests/support/temporary_folder.h"

#include <string>
#include <vector>

class PostgresServer {
public:
    // Where it listens: on its Unix socket alone, or also on a free TCP port
    // of 127.0.0.1 that takes TLS connections alone, where each role gives
    // its password (scram-sha-256) and the server's certificate, for
    // 127.0.0.1 and localhost, is signed by CaFile(). Every role may connect
    // on the socket without a password either way.
    enum class Listen { Socket, SocketAndTls };

    // Makes its cluster (as the postgres user when run as root: initdb
    // refuses root), starts it, and makes the roles the manual has made once
    // a database before fleet init (korrin_bridge, korrin_reader); throws
    // std::runtime_error, with what it said, when it does not take
    // connections within a generous deadline.
    explicit PostgresServer(Listen listen = Listen::Socket);
    // A streaming standby of the primary, made and started the same way in a
    // folder and on a socket of its own (pg_basebackup -R). From then on the
    // primary's commits wait until the standby has them: its
    // synchronous_standby_names is '*', and synchronous_commit is
    // remote_apply for its database postgres, so that what it answered is
    // there to read on the standby, and a standby whose replay is paused
    // holds the answer. The standby's copy of the settings says the same,
    // as a real standby's does, until it is told otherwise.
    struct StandbyOf {
        const PostgresServer& primary;
    };
    explicit PostgresServer(StandbyOf standby);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // A libpq connection string for its superuser, who needs no password.
    std::string Connection() const;
    // The same for both servers, this one's host first.
    std::string Connection(const PostgresServer& other) const;
    // The same as another role, who needs no password on the socket either.
    std::string Connection(const std::string& role) const;
    // With Listen::SocketAndTls: a connection string for the role over TCP,
    // with sslmode=verify-full against the CA file given, and no password.
    std::string TlsConnection(const std::string& role, const std::string& caFile) const;
    // With Listen::SocketAndTls: the CA that signed its certificate, and one
    // that signed nothing it holds.
    std::string CaFile() const { return folder_.Path() + "/ca.crt"; }
    std::string WrongCaFile() const { return folder_.Path() + "/wrong-ca.crt"; }
    // Ends it (pg_ctl stop -m fast), and starts it again on the same files.
    void Stop();
    void Start();
    // Ends it at once, as a power loss would (pg_ctl stop -m immediate).
    void Kill();
    // Makes a standby the primary (pg_ctl promote), once it is.
    void Promote();
    // The folder of its Unix socket, which is libpq's host for it.
    std::string Host() const { return folder_.Path(); }
    // The statement's rows, each row's values joined by '|'; throws
    // std::runtime_error when it fails.
    std::vector<std::string> Query(const std::string& statement) const;
    // The first row's first value; throws when there is none.
    std::string Value(const std::string& statement) const;

private:
    std::vector<std::string> AsServer(std::vector<std::string> command) const;
    void Run(const std::vector<std::string>& command) const;
    // The file or folder, the postgres user's when run as root.
    void GiveToServer(const std::string& path) const;

    TemporaryFolder folder_;
    std::string data_;
    std::string port_; // with Listen::SocketAndTls alone
    bool running_ = false;
};
