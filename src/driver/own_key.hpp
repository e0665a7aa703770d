// A key pair that the user already holds, used for the machine instead of a generated one: its
// private key (OpenSSH or PEM) and the ".pub" file beside it, copied into the machine's store.
#pragma once

#include <string>

#include "common/error.hpp"
#include "driver/create_options.hpp"
#include "driver/driver.hpp"
#include "driver/ssh_key.hpp"

namespace vantro::driver {

// True when `text` is a private key in OpenSSH's own form or in a PEM form (PKCS #1, PKCS #8,
// SEC 1 or DSA; encrypted ones taken on their form alone, as no passphrase is at hand).
bool isPrivateKeyText(const std::string& text);

// The private key at `path` and the public key at `path` + ".pub", checked. Errors name the
// file, after "Unable to use the SSH key: ".
Expected<KeyPair> readOwnKeyPair(const std::string& path);

// Reads the option as a path and checks the pair; the record keeps the path for Create, and no
// key is made ahead for the machine.
Status loadOwnSshKey(Driver& d, const CreateOptions& flags, const std::string& key);

// Copies the pair at `source` to `keyPath` (owner-only) and `keyPath` + ".pub", each replaced
// whole, and gives the public key's text.
Expected<std::string> copyOwnSshKey(const std::string& source, const std::string& keyPath);

}  // namespace vantro::driver
