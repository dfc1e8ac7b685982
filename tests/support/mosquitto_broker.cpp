// Setting up and running mosquitto: its certificates, its configuration and its process.
#include "tests/support/mosquitto_broker.h"

#include "tests/support/certificates.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Any status but 0 counts as failure, the -1 of a run killed at the deadline included, and what
// the program printed goes into the exception.
void Run(const std::vector<std::string>& command) {
    ProgramRun run = RunProgram(command);
    if (run.status != 0)
        throw std::runtime_error(command[0] + " failed: " + run.printed);
}

// Tries a port by connecting and closing at once, with nothing sent. It takes an int so that
// Start() can hand it to std::all_of over tlsPorts_.
bool Accepts(int port) {
    try {
        CloseLoopback(ConnectToLoopback(static_cast<std::uint16_t>(port)));
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

} // namespace

MosquittoBroker::MosquittoBroker(const std::vector<ServerCertificate>& more) {
    const std::string& folder = folder_.Path();
    MakeCa(folder, "ca");
    MakeCa(folder, "wrong-ca");
    caFile_ = folder + "/ca.crt";
    wrongCaFile_ = folder + "/wrong-ca.crt";
    // Clients check the name they connect to against the subjectAltName, not
    // the CN, and they connect to 127.0.0.1.
    std::vector<ServerCertificate> certificates = {{"/CN=127.0.0.1", "IP:127.0.0.1"}};
    // The built-in certificate stays at index 0, so more[i] lands at i + 1, the offset TlsPort(i)
    // adds.
    certificates.insert(certificates.end(), more.begin(), more.end());
    std::vector<std::string> servers;
    for (const ServerCertificate& certificate : certificates) {
        // The size is read before the push, so the names run server-0, server-1 and so on, in step
        // with certificates.
        servers.push_back("server-" + std::to_string(servers.size()));
        MakeCertificate(folder_, servers.back(), certificate.subject, certificate.subjectAltName);
    }
    MakeCertificate(folder_, "client", "/CN=korrin-bridge", "");
    clientCertFile_ = folder + "/client.crt";
    clientKeyFile_ = folder + "/client.key";

    const std::string passwords = folder + "/passwords";
    Run({"/usr/bin/mosquitto_passwd", "-b", "-c", passwords, user_, password_});
    // Later mosquitto releases warn of a password file others may read.
    std::filesystem::permissions(passwords, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Every port is held until all are known, so that they differ.
    std::vector<std::uint16_t> ports(servers.size() + 1);
    std::vector<LoopbackSocket> held;
    for (std::uint16_t& port : ports)
        held.push_back(ListenOnLoopback(port));
    // Mosquitto binds these ports itself, so they have to be let go before Start().
    for (LoopbackSocket socket : held)
        CloseLoopback(socket);
    // With two certificates more there are four ports: ports[0] is the plain one, and ports[1] to
    // ports[3] belong to server-0 to server-2.
    plainPort_ = ports[0];
    tlsPorts_.assign(ports.begin() + 1, ports.end());

    std::ostringstream config;
    // Per-listener settings let the plain listener take anonymous clients while the TLS ones ask
    // for a password. Logging to stderr is what fills logFile_, as Start() redirects that stream
    // there.
    config << "per_listener_settings true\n"
           << "persistence false\n"
           << "log_dest stderr\n";
    // Started as root, mosquitto becomes the user "mosquitto", who cannot
    // read this folder; as anyone else it stays who it is.
    if (::geteuid() == 0)
        config << "user root\n";
    // The options after a listener line apply to that listener, so the order of these lines
    // matters.
    config << "listener " << plainPort_ << " 127.0.0.1\n"
           << "allow_anonymous true\n";
    for (std::size_t server = 0; server < servers.size(); ++server)
        config << "listener " << tlsPorts_[server] << " 127.0.0.1\n"
               << "cafile " << caFile_ << "\n"
               << "certfile " << folder << "/" << servers[server] << ".crt\n"
               << "keyfile " << folder << "/" << servers[server] << ".key\n"
               << "require_certificate " << (certificates[server].clientCertificateRequired ? "true" : "false")
               << "\n"
               << "allow_anonymous false\n"
               << "password_file " << passwords << "\n";
    configFile_ = folder_.Write("mosquitto.conf", config.str());
    logFile_ = folder + "/mosquitto.log";
    Start();
}

// The body runs before the members are destroyed, so the process has ended while folder_ still
// exists.
MosquittoBroker::~MosquittoBroker() { Stop(); }

std::string MosquittoBroker::Log() const {
    std::ifstream file(logFile_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The process is reaped here once it has ended.
bool MosquittoBroker::Running() const {
    // The check on pid_ matters: waitpid with -1 would reap any child of the test process. WNOHANG
    // gives 0 while the broker runs; its pid, or -1 on an error, means there is nothing left to
    // track.
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0)
        pid_ = -1;
    return pid_ > 0;
}

void MosquittoBroker::Start() {
    if (Running())
        return;
    // Appended to, so that one file tells of every run.
    int log = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0)
        throw std::runtime_error("cannot open " + logFile_);
    std::string program = "/usr/sbin/mosquitto";
    std::string option = "-c";
    std::vector<char*> argv = {program.data(), option.data(), configFile_.data(), nullptr};
    pid_ = ::fork();
    // The duplicated descriptors stay open across execv although log itself is close-on-exec. A
    // failed execv ends the child with 127, which the parent sees as a broker that ended at its
    // start.
    if (pid_ == 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(log);
    if (pid_ < 0)
        throw std::runtime_error("cannot start mosquitto");
    auto deadline = std::chrono::steady_clock::now() + kLoopbackDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked before the ports, so that a broker that rejects its configuration fails at once
        // with its log instead of using up the deadline.
        if (!Running())
            throw std::runtime_error("mosquitto ended at its start: " + Log());
        if (Accepts(plainPort_) && std::all_of(tlsPorts_.begin(), tlsPorts_.end(), Accepts))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // When the constructor called Start(), the throw below means no destructor runs, so the
    // process must be ended here. Log() then also has what it wrote while stopping.
    Stop();
    throw std::runtime_error("mosquitto takes no connections: " + Log());
}

void MosquittoBroker::Stop() {
    if (!Running())
        return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Forgetting the pid makes a second Stop() do nothing and lets Start() fork again.
    pid_ = -1;
}
