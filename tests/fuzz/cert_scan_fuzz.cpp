// Trusted certificate files as the trust search scans them: any bytes give PEM blocks whose
// subjects, when found, lie inside their certificate's bytes, and a subject is found exactly
// where OpenSSL's own decoding of the same bytes finds one.
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/api/cert_scan.hpp"

namespace {

void checkSubject(std::string_view der) {
    const auto subject = vantro::client::derSubject(der);
    if (subject && (subject->data() < der.data() ||
                    subject->data() + subject->size() > der.data() + der.size())) {
        std::abort();
    }
    // A certificate that OpenSSL decodes has the outline the scan reads.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert != nullptr) {
        const unsigned char* name = nullptr;
        std::size_t size = 0;
        X509_NAME_get0_der(X509_get_subject_name(cert), &name, &size);
        if (!subject || *subject != std::string_view(reinterpret_cast<const char*>(name), size)) {
            std::abort();
        }
        X509_free(cert);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& pem : vantro::client::pemCertificates(text)) {
        checkSubject(pem.der);
    }
    checkSubject(text);  // the input as DER itself
    return 0;
}
