/*
 * Runs a throwaway PostgreSQL cluster by calling its command-line programs, and talks to it
 * through libpq. Both constructors fill the data folder and then call Start; the primary's also
 * makes the roles, the standby's also waits until it streams. Commands pass through Run, which
 * switches user when the test is root and turns a non-zero exit into an exception. Stop, Kill and
 * Start share running_, so repeating one does nothing, and the port chosen at construction
 * survives a restart.
 */
#include "tests/bridge/postgres_server.h"

#include "tests/bridge/fleet_roles.h"
#include "tests/support/certificates.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"
#include "tests/support/wait_for.h"

#include <libpq-fe.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

constexpr const char* kBinaries = "/usr/lib/postgresql/15/bin/";
constexpr const char* kUser = "korrin";
constexpr const char* kServerUser = "postgres";

} // namespace

PostgresServer::PostgresServer(Listen listen) : data_(folder_.Path() + "/data") {
    // initdb creates the data folder inside this one as the server's user, so that user has to own
    // it first.
    GiveToServer(folder_.Path());
    Run({std::string(kBinaries) + "initdb", "-D", data_, "-U", kUser, "--auth=trust", "-E", "UTF8", "--no-sync",
         "--no-instructions"});
    if (listen == Listen::SocketAndTls) {
        MakeCa(folder_.Path(), "ca");
        MakeCa(folder_.Path(), "wrong-ca");
        MakeCertificate(folder_, "server", "/CN=127.0.0.1", "IP:127.0.0.1,DNS:localhost");
        // The server reads its key only when no one else may.
        std::filesystem::permissions(folder_.Path() + "/server.key",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        GiveToServer(folder_.Path() + "/server.key");
        // This replaces the file initdb wrote. A TCP connection without TLS matches neither line
        // and is refused.
        std::ofstream(data_ + "/pg_hba.conf") << "local all all trust\n"
                                                 "hostssl all all 127.0.0.1/32 scram-sha-256\n";
        // Binding to port 0 lets the system pick a free port; it is closed again so that the
        // server can bind it.
        std::uint16_t port = 0;
        CloseLoopback(ListenOnLoopback(port));
        port_ = std::to_string(port);
    }
    Start();
    // Needs the running server, as Query connects to it.
    Query(ManualsRoleStatements().at(0));
}

PostgresServer::PostgresServer(StandbyOf standby) : data_(folder_.Path() + "/data") {
    GiveToServer(folder_.Path());
    // These sessions' own commits do not wait (synchronous_commit is off
    // for the server), and ALTER SYSTEM is no transaction's: nothing waits
    // for a standby not yet there.
    const PostgresServer& primary = standby.primary;
    // A database's setting applies to sessions that begin later and overrides the one given on the
    // server's command line.
    primary.Query("ALTER DATABASE postgres SET synchronous_commit = remote_apply");
    primary.Query("ALTER SYSTEM SET synchronous_standby_names = '*'");
    // ALTER SYSTEM only writes the setting to a file; the reload puts it into force without a
    // restart.
    primary.Query("SELECT pg_reload_conf()");
    Run({std::string(kBinaries) + "pg_basebackup", "-D", data_, "-R", "-X", "stream", "-c", "fast", "--no-sync",
         "-d", primary.Connection()});
    Start();
    // A standby that is still catching up is not yet 'sync', so the constructor returns only once
    // commits really wait for it.
    if (!WaitFor([&] { return !primary.Query("SELECT 1 FROM pg_stat_replication WHERE sync_state = 'sync'").empty(); }))
        throw std::runtime_error("the standby does not stream from the primary");
}

PostgresServer::~PostgresServer() {
    try {
        Stop();
    } catch (const std::runtime_error&) {
        // The folder goes anyway; a server left running ends without its files.
    }
}

// As root, {"initdb", "-D"} becomes {"/usr/sbin/runuser", "-u", "postgres", "--", "initdb", "-D"};
// any other user runs the command unchanged.
std::vector<std::string> PostgresServer::AsServer(std::vector<std::string> command) const {
    if (geteuid() == 0)
        command.insert(command.begin(), {"/usr/sbin/runuser", "-u", kServerUser, "--"});
    return command;
}

void PostgresServer::Run(const std::vector<std::string>& command) const {
    const ProgramRun run = RunProgram(AsServer(command));
    if (run.status != 0)
        throw std::runtime_error(command[0] + " failed: " + run.printed);
}

void PostgresServer::GiveToServer(const std::string& path) const {
    if (geteuid() != 0)
        return;
    const passwd* server = getpwnam(kServerUser);
    if (!server || chown(path.c_str(), server->pw_uid, server->pw_gid) != 0)
        throw std::runtime_error("cannot give " + path + " to the postgres user");
}

void PostgresServer::Start() {
    if (running_)
        return;
    const std::string listen = port_.empty() ? "-c listen_addresses=''"
                                             : "-c listen_addresses=127.0.0.1 -p " + port_ + " -c ssl=on -c ssl_cert_file=" +
                                                   folder_.Path() + "/server.crt -c ssl_key_file=" + folder_.Path() +
                                                   "/server.key";
    // fsync off: a test's data need not outlast a power loss, and a busy
    // machine's disk would slow every commit.
    Run({std::string(kBinaries) + "pg_ctl", "-D", data_, "-l", folder_.Path() + "/server.log", "-w", "-t", "25",
         "-o", "-k " + folder_.Path() + " " + listen + " -c fsync=off -c synchronous_commit=off", "start"});
    // Set only after pg_ctl -w has reported success, so a failed start leaves Stop with nothing to
    // do.
    running_ = true;
}

void PostgresServer::Stop() {
    if (!running_)
        return;
    // Cleared before the command runs: if stopping throws, the destructor does not try a second
    // time.
    running_ = false;
    Run({std::string(kBinaries) + "pg_ctl", "-D", data_, "-m", "fast", "-w", "-t", "25", "stop"});
}

void PostgresServer::Kill() {
    if (!running_)
        return;
    running_ = false;
    // Immediate mode skips the shutdown checkpoint, so the next Start goes through crash recovery.
    Run({std::string(kBinaries) + "pg_ctl", "-D", data_, "-m", "immediate", "-w", "-t", "25", "stop"});
}

void PostgresServer::Promote() {
    Run({std::string(kBinaries) + "pg_ctl", "-D", data_, "-w", "-t", "25", "promote"});
}

std::string PostgresServer::Connection() const { return Connection(kUser); }

std::string PostgresServer::Connection(const std::string& role) const {
    // The socket's name holds the port.
    return "host=" + folder_.Path() + (port_.empty() ? "" : " port=" + port_) + " user=" + role + " dbname=postgres";
}

std::string PostgresServer::TlsConnection(const std::string& role, const std::string& caFile) const {
    return "host=127.0.0.1 port=" + port_ + " user=" + role + " dbname=postgres sslmode=verify-full sslrootcert=" +
           caFile;
}

std::string PostgresServer::Connection(const PostgresServer& other) const {
    // libpq tries the hosts in the order listed and moves on when one cannot be reached.
    return "host=" + folder_.Path() + "," + other.folder_.Path() + " user=" + kUser + " dbname=postgres";
}

std::vector<std::string> PostgresServer::Query(const std::string& statement) const {
    PGconn* connection = PQconnectdb(Connection().c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        const std::string words = PQerrorMessage(connection);
        // A failed connection must be finished too; its message is copied first because it belongs
        // to the connection.
        PQfinish(connection);
        throw std::runtime_error("cannot connect to the test's PostgreSQL: " + words);
    }
    PGresult* result = PQexec(connection, statement.c_str());
    const ExecStatusType status = PQresultStatus(result);
    std::vector<std::string> rows;
    std::string fault;
    if (status == PGRES_TUPLES_OK) {
        for (int row = 0; row < PQntuples(result); ++row) {
            // A NULL reads as an empty string, so a row of 7 and NULL becomes "7|".
            std::string text;
            for (int column = 0; column < PQnfields(result); ++column)
                text += (column ? "|" : "") + std::string(PQgetvalue(result, row, column));
            rows.push_back(text);
        }
    } else if (status != PGRES_COMMAND_OK) {
        // Copied before PQclear frees it, and thrown only after the result and the connection are
        // released.
        fault = PQresultErrorMessage(result);
    }
    PQclear(result);
    PQfinish(connection);
    if (!fault.empty())
        throw std::runtime_error(statement + ": " + fault);
    return rows;
}

std::string PostgresServer::Value(const std::string& statement) const {
    const std::vector<std::string> rows = Query(statement);
    if (rows.empty())
        throw std::runtime_error(statement + ": no row");
    // "hall-1|5" gives "hall-1"; in a row of one column find returns npos and the whole text is
    // kept.
    return rows.front().substr(0, rows.front().find('|'));
}
