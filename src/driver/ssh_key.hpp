// The machine's SSH key pair: a 2048-bit RSA key written as a PKCS #1 PEM file that only its
// owner can read, and its authorized-keys line in the file beside it.
#pragma once

#include <openssl/types.h>

#include <string>

#include "common/error.hpp"

namespace vantro::driver {

struct KeyPair {
    std::string privatePem;     // "-----BEGIN RSA PRIVATE KEY-----" ... with no PEM headers
    std::string authorizedKey;  // "ssh-rsa " Base64 of the public-key blob, then a line feed
};

// The checks of a new key that Go's rsa.PrivateKey.Validate makes: a usable public exponent,
// primes whose product is the modulus, and d*e = 1 modulo each prime less one.
bool consistentRsaKey(EVP_PKEY* key);

// A fresh key pair. Errors: "Unable to generate key", "Unable to validate key",
// "Unable to convert public key".
Expected<KeyPair> generateKeyPair();

// Writes the private key at `keyPath` (created with mode 0600, never widened) and then the
// public key at `keyPath` + ".pub". Error: "Unable to write file".
Status writeKeyPair(const std::string& keyPath, const KeyPair& keys);

// Starts making a key pair on a thread of its own for the next createSshKey that needs one, so
// that the key, which costs far more time than any request, is ready by the time Create asks
// for it. At most one is made ahead.
void prepareKeyPair();

// Ensures a key pair at `keyPath` (an existing private key is reused) and gives the text of
// its public key file.
Expected<std::string> createSshKey(const std::string& keyPath);

}  // namespace vantro::driver
