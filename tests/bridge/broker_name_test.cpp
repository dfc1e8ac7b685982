// The broker's name against its certificate: only the subjectAltName names
// it, an IP address entry for an address and a DNS entry for a host name,
// never the CN.
#include "bridge/broker_name.h"
#include "tests/support/program_run.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

namespace {

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// Self-signed: whose it is does not matter to the name.
Certificate Make(const TemporaryFolder& folder, const std::string& subject, const std::string& altNames) {
    const std::string path = folder.Path() + "/server.crt";
    std::vector<std::string> command = {"/usr/bin/openssl", "req", "-x509", "-days", "2", "-subj", subject,
                                        "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                        "-keyout", folder.Path() + "/server.key", "-out", path};
    if (!altNames.empty()) {
        command.push_back("-addext");
        command.push_back("subjectAltName=" + altNames);
    }
    const ProgramRun run = RunProgram(command);
    EXPECT_EQ(run.status, 0) << run.printed;
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "r"), std::fclose);
    return Certificate(file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
}

TEST(BrokerNameTest, OnlyTheSubjectAltNameNamesTheBroker) {
    struct Case {
        const char* host;
        const char* subject;
        const char* altNames;
        const char* mismatch; // what the words say in parentheses; empty where the certificate names the host
    } cases[] = {
        {"127.0.0.1", "/CN=korrin broker", "IP:127.0.0.1", ""},
        {"127.0.0.1", "/CN=127.0.0.1", "IP:127.0.0.2", "it names IP Address:127.0.0.2"},
        {"127.0.0.1", "/CN=127.0.0.1", "", "it has none, and the CN is not taken"},
        {"127.0.0.1", "/CN=127.0.0.1", "DNS:127.0.0.1", "it names DNS:127.0.0.1"},
        {"mqtt.example.net", "/CN=korrin broker", "DNS:mqtt.example.net", ""},
        {"mqtt.example.net", "/CN=korrin broker", "DNS:*.example.net", ""},
        {"mqtt.example.net", "/CN=korrin broker", "IP:127.0.0.1, DNS:MQTT.example.NET", ""},
        {"mqtt.example.net", "/CN=mqtt.example.net", "DNS:other.example.net", "it names DNS:other.example.net"},
        {"mqtt.example.net", "/CN=mqtt.example.net", "IP:127.0.0.1", "it names IP Address:127.0.0.1"},
        {"mqtt.example.net", "/CN=mqtt.example.net", "", "it has none, and the CN is not taken"},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " against " + c.subject + " and " + c.altNames);
        const Certificate certificate = Make(folder, c.subject, c.altNames);
        ASSERT_TRUE(certificate);
        const std::string words = BrokerNameMismatch(certificate.get(), c.host);
        if (std::string(c.mismatch).empty())
            EXPECT_EQ(words, "");
        else
            EXPECT_EQ(words, "the broker's certificate does not name " + std::string(c.host) +
                                 " in its subjectAltName (" + c.mismatch + ")");
    }
}

} // namespace
