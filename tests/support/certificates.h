// Certificates for the TLS tests, made with Debian's openssl: CAs of a test's own and what they sign.
#pragma once

#include "tests/support/temporary_folder.h"

#include <string>

// A CA as <name>.crt and <name>.key in the folder.
void MakeCa(const std::string& folder, const std::string& name);
// Signed by the folder's CA "ca", the certificate and key as <name>.crt and
// <name>.key in the folder: its subject as openssl's -subj takes it, its
// subjectAltName as openssl's extension takes it, none when empty.
void MakeCertificate(const TemporaryFolder& folder, const std::string& name, const std::string& subject,
                     const std::string& subjectAltName);
