// The certificates that the HTTP client's TLS context trusts, found where Go's client finds them
// and replaced as Go replaces them: SSL_CERT_FILE takes the place of the system's bundle and
// SSL_CERT_DIR that of the system's directories, so that naming both pins trust to them alone.
// Certificates are read only when a chain asks for them, and only those of the name it asks for
// are decoded.
#pragma once

#include <openssl/types.h>

#include <string>
#include <vector>

namespace vantro::client {

// Where a system keeps its trusted certificates.
struct SystemTrust {
    std::vector<std::string> bundles;  // the first that can be read is the system's bundle
    std::vector<std::string> dirs;     // directories of certificates under their hashed names
};

// The places of the usual Linux distributions.
const SystemTrust& systemTrust();

// `certFile` and `certDirs` are SSL_CERT_FILE and SSL_CERT_DIR as given (`certDirs` a
// colon-separated list); empty means unset. A certificate that is trusted ends a chain, whether
// it is a root or not.
void loadTrust(SSL_CTX* ctx, const std::string& certFile, const std::string& certDirs,
               const SystemTrust& system = systemTrust());

}  // namespace vantro::client
