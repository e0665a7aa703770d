// A light reading of certificate files: the PEM blocks of a file and the subject of each
// certificate, found without decoding the certificate, so that a trust search decodes only the
// certificates whose subject it is looking for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::client {

struct PemCertificate {
    std::string der;
    bool trusted = false;  // a "TRUSTED CERTIFICATE" block: the DER is followed by trust settings
};

// The certificate blocks of a PEM text ("CERTIFICATE", "X509 CERTIFICATE" and "TRUSTED
// CERTIFICATE", as OpenSSL reads them), in order. A block with headers (an encrypted one) or
// with a body that is not base64 is skipped, and so is any text between blocks.
std::vector<PemCertificate> pemCertificates(std::string_view text);

// The subject of a DER certificate as it is encoded (tag, length and contents), or nullopt when
// the bytes do not have a certificate's outline.
std::optional<std::string_view> derSubject(std::string_view der);

}  // namespace vantro::client
