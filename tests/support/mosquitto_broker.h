// Debian's mosquitto started for a test: a plain listener and TLS ones with a password, on loopback.
#pragma once

#include "tests/support/temporary_folder.h"

#include <string>
#include <vector>

// A server certificate signed by the broker's CA: its subject as openssl's
// -subj takes it, and its subjectAltName as openssl's extension takes it,
// none when empty; and whether its listener asks for a client certificate.
struct ServerCertificate {
    std::string subject;
    std::string subjectAltName;
    bool clientCertificateRequired = false;
};

class MosquittoBroker {
public:
    // Makes its certificates, password file and configuration and starts it,
    // with a TLS listener more for each of the certificates; throws
    // std::runtime_error, with what it logged, when it does not take
    // connections on every port within a generous deadline.
    explicit MosquittoBroker(const std::vector<ServerCertificate>& more = {});
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Anonymous clients, no TLS.
    int PlainPort() const { return plainPort_; }
    // TLS with a server certificate for IP 127.0.0.1 signed by CaFile(); no
    // client certificate, but User() and Password() are required.
    int TlsPort() const { return tlsPorts_[0]; }
    // As TlsPort(), with the server certificate more[certificate].
    int TlsPort(std::size_t certificate) const { return tlsPorts_.at(certificate + 1); }
    const std::string& CaFile() const { return caFile_; }
    // A CA of its own that signed nothing the broker holds.
    const std::string& WrongCaFile() const { return wrongCaFile_; }
    // A client certificate signed by CaFile(), and its key.
    const std::string& ClientCertFile() const { return clientCertFile_; }
    const std::string& ClientKeyFile() const { return clientKeyFile_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    // What it has logged since the first start, over all its runs. Each
    // start leaves an "unexpected eof" SSL error there for each TLS port:
    // the check that it takes connections closes without a handshake.
    std::string Log() const;

    bool Running() const;
    // Ends it with SIGTERM and waits for it; nothing when it is not running.
    void Stop();
    // Starts it again on the same ports with the same files; nothing when it
    // is running. Retained messages are not kept over a restart.
    void Start();

private:
    TemporaryFolder folder_;
    int plainPort_ = 0;
    std::vector<int> tlsPorts_; // TlsPort()'s first, then one for each certificate more
    std::string caFile_;
    std::string wrongCaFile_;
    std::string clientCertFile_;
    std::string clientKeyFile_;
    std::string user_ = "korrin";
    std::string password_ = "Tq7w-Rz3k-Vb9m";
    std::string configFile_;
    std::string logFile_;
    mutable int pid_ = -1; // -1 once reaped
};
