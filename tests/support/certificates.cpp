// The openssl commands that make the TLS tests' certificates.
#include "tests/support/certificates.h"

#include "tests/support/program_run.h"

#include <stdexcept>
#include <vector>

namespace {

// Throws with all that the command printed, so a failed step ends the set-up at once.
void Run(const std::vector<std::string>& command) {
    ProgramRun run = RunProgram(command);
    if (run.status != 0)
        throw std::runtime_error(command[0] + " failed: " + run.printed);
}

// EC keys, as they are made at once where RSA ones take a while.
std::vector<std::string> NewKey(const std::string& keyFile) {
    // With -nodes the key is stored unencrypted, so nothing asks for a passphrase.
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", keyFile};
}

} // namespace

// With -x509 the request becomes a self-signed certificate. MakeCertificate signs with the files
// ca.crt and ca.key, so its CA must be made under the name "ca" first.
void MakeCa(const std::string& folder, const std::string& name) {
    std::vector<std::string> command = {"/usr/bin/openssl", "req", "-x509", "-days", "2", "-subj", "/CN=" + name,
                                        "-out", folder + "/" + name + ".crt"};
    for (const std::string& word : NewKey(folder + "/" + name + ".key"))
        command.push_back(word);
    Run(command);
}

void MakeCertificate(const TemporaryFolder& folder, const std::string& name, const std::string& subject,
                     const std::string& subjectAltName) {
    const std::string path = folder.Path() + "/" + name;
    std::vector<std::string> request = {"/usr/bin/openssl", "req", "-new", "-subj", subject, "-out", path + ".csr"};
    for (const std::string& word : NewKey(path + ".key"))
        request.push_back(word);
    Run(request);
    // The serial number file is created by the first signing that finds none.
    std::vector<std::string> sign = {"/usr/bin/openssl", "x509", "-req", "-days", "2", "-in", path + ".csr", "-CA",
                                     folder.Path() + "/ca.crt", "-CAkey", folder.Path() + "/ca.key", "-CAcreateserial",
                                     "-out", path + ".crt"};
    // The names are given at the signing, since the request carries none. With an empty
    // subjectAltName the certificate has no such extension.
    if (!subjectAltName.empty()) {
        sign.push_back("-extfile");
        sign.push_back(folder.Write(name + ".ext", "subjectAltName=" + subjectAltName + "\n"));
    }
    Run(sign);
}
