// The trust of the HTTP client's TLS context, in the places Go's client looks: the system store,
// and the file and directories that SSL_CERT_FILE and SSL_CERT_DIR name. Certificates are read
// only when a chain asks for them.
#pragma once

#include <openssl/types.h>

#include <string>

namespace vantro::client {

// `certDirs` is a colon-separated list, as SSL_CERT_DIR has it; either may be empty.
void loadTrust(SSL_CTX* ctx, const std::string& certFile, const std::string& certDirs);

}  // namespace vantro::client
