// Whether a broker's certificate names the broker, in its subjectAltName alone.
#pragma once

#include <openssl/x509.h>

#include <string>

// Empty when the certificate's subjectAltName names the host: in an IP
// address entry for a dotted IPv4 address, in a DNS entry for a host name,
// where a wildcard may stand for its first label. A name in the subject's CN
// is not taken: a certificate made for another address may still carry the
// broker's in its CN. Otherwise the words for the log, with what the
// certificate names instead.
std::string BrokerNameMismatch(X509* certificate, const std::string& host);
