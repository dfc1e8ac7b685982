// The broker's name checked against its certificate with OpenSSL's own checks.
#include "bridge/broker_name.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// The subjectAltName as openssl prints it ("IP Address:…, DNS:…"), or empty
// when there is none.
std::string AltNames(X509* certificate) {
    const int at = X509_get_ext_by_NID(certificate, NID_subject_alt_name, -1);
    if (at < 0)
        return {};
    std::unique_ptr<BIO, decltype(&BIO_free)> text(BIO_new(BIO_s_mem()), BIO_free);
    if (!text || X509V3_EXT_print(text.get(), X509_get_ext(certificate, at), 0, 0) != 1)
        return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(text.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

} // namespace

std::string BrokerNameMismatch(X509* certificate, const std::string& host) {
    in_addr address{};
    const bool isAddress = inet_pton(AF_INET, host.c_str(), &address) == 1;
    // Neither looks at the CN with these flags: X509_check_ip_asc never
    // does, X509_check_host does only for a certificate without DNS entries
    // unless told not to.
    const int named = isAddress ? X509_check_ip_asc(certificate, host.c_str(), 0)
                                : X509_check_host(certificate, host.data(), host.size(),
                                                  X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr);
    if (named == 1)
        return {};
    const std::string names = AltNames(certificate);
    return "the broker's certificate does not name " + host + " in its subjectAltName (" +
           (names.empty() ? "it has none, and the CN is not taken" : "it names " + names) + ")";
}
