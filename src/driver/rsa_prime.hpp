// The random primes of an RSA key: a sieve over small primes, then Miller-Rabin with random
// bases, all on OpenSSL's big-number primitives.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <optional>

namespace vantro::driver {

struct SecretBnFree {
    void operator()(BIGNUM* p) const;
};
using SecretBn = std::unique_ptr<BIGNUM, SecretBnFree>;

// A big number for a secret: in OpenSSL's secure heap, marked for constant-time arithmetic and
// cleared when freed. Null when OpenSSL cannot allocate it.
SecretBn secretBn();

// Rounds for a candidate that the search chose at random. Even for a composite picked by an
// adversary a random base exposes it with probability at least 3/4, so 20 rounds leave at most
// 4^-20 = 2^-40. For a random odd 1024-bit number that survived the sieve the chance is smaller
// by far: the average-case bounds of Damgard, Landrock and Pomerance put it below 2^-100 after
// five rounds, and each further round divides it by at least four, so 20 rounds leave a margin
// of many orders of magnitude. (Go's rsa.GenerateKey makes 20 rounds and a Lucas test; OpenSSL 3
// makes 64 because its generator must also hold for numbers chosen against it, which costs the
// key three times as many exponentiations on the primes.)
inline constexpr int kMillerRabinRounds = 20;

// Whether `w` passes `rounds` Miller-Rabin rounds with random bases (2 and 3 are prime; even
// numbers and those below 2 are not). nullopt when OpenSSL fails.
std::optional<bool> millerRabin(const BIGNUM* w, int rounds, BN_CTX* ctx);

// Sets `prime` to a random prime of exactly `bits` bits (at least 64) whose top two bits are
// set, so that two of them make a modulus of twice the size, and for which gcd(prime-1, e) = 1.
// False when OpenSSL fails.
bool randomRsaPrime(BIGNUM* prime, int bits, const BIGNUM* e, BN_CTX* ctx);

}  // namespace vantro::driver
