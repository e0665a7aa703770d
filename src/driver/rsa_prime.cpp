// The secrets (candidates, exponents, bases) live in OpenSSL's secure heap, are marked for
// constant-time arithmetic and are cleared when freed.
#include "driver/rsa_prime.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <memory>

namespace vantro::driver {
namespace {

// The odd primes the sieve divides by: the first 2048, up to 17881. A candidate that none of
// them divides is about eight times as likely to be prime as a random odd number, and dividing
// by all of them costs far less than one exponentiation.
constexpr int kSmallPrimeCount = 2048;
constexpr std::uint32_t kSmallPrimeBound = 17882;  // just above the 2048th odd prime
constexpr auto kSmallPrimes = [] {
    std::array<bool, kSmallPrimeBound> composite{};
    std::array<std::uint16_t, kSmallPrimeCount> primes{};
    int n = 0;
    for (std::uint32_t c = 3; c < kSmallPrimeBound && n < kSmallPrimeCount; c += 2) {
        if (!composite[c]) {
            primes[n++] = static_cast<std::uint16_t>(c);
            for (std::uint32_t m = c * c; m < kSmallPrimeBound; m += 2 * c) {
                composite[m] = true;
            }
        }
    }
    return primes;
}();
static_assert(kSmallPrimes.back() == 17881);
using Residues = std::array<std::uint16_t, kSmallPrimeCount>;

// How far the search walks from one random start before it takes another.
constexpr std::uint32_t kMaxDelta = 1u << 20;

// Whether start + delta has no factor among the small primes, given start's residues.
bool sieveHolds(const Residues& residues, std::uint32_t delta) {
    for (int i = 0; i < kSmallPrimeCount; ++i) {
        if ((residues[i] + delta) % kSmallPrimes[i] == 0) {
            return false;
        }
    }
    return true;
}

// The residues say much about the candidate; they leave no copy on the stack.
struct Cleared {
    Residues values{};
    ~Cleared() { OPENSSL_cleanse(values.data(), sizeof values); }
};

}  // namespace

void SecretBnFree::operator()(BIGNUM* p) const {
    BN_clear_free(p);
}

SecretBn secretBn() {
    SecretBn bn(BN_secure_new());
    if (bn) {
        BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
    }
    return bn;
}

std::optional<bool> millerRabin(const BIGNUM* w, int rounds, BN_CTX* ctx) {
    if (BN_is_negative(w) || BN_num_bits(w) <= 1) {
        return false;
    }
    if (BN_is_word(w, 2) || BN_is_word(w, 3)) {
        return true;
    }
    if (!BN_is_odd(w)) {
        return false;
    }
    const SecretBn w1 = secretBn(), w3 = secretBn(), m = secretBn(), b = secretBn(), z = secretBn();
    std::unique_ptr<BN_MONT_CTX, void (*)(BN_MONT_CTX*)> mont(BN_MONT_CTX_new(), BN_MONT_CTX_free);
    if (!w1 || !w3 || !m || !b || !z || !mont || !BN_copy(w1.get(), w) ||
        BN_sub_word(w1.get(), 1) != 1 || !BN_copy(w3.get(), w) || BN_sub_word(w3.get(), 3) != 1 ||
        BN_MONT_CTX_set(mont.get(), w, ctx) != 1) {
        return std::nullopt;
    }
    int a = 1;  // w - 1 = 2^a * m with m odd
    while (!BN_is_bit_set(w1.get(), a)) {
        ++a;
    }
    if (BN_rshift(m.get(), w1.get(), a) != 1) {
        return std::nullopt;
    }
    for (int round = 0; round < rounds; ++round) {
        // A base from [2, w - 2], then z = b^m: the sequence z, z^2, ..., z^(2^(a-1)) of a prime
        // starts at 1 or reaches w - 1.
        if (BN_priv_rand_range_ex(b.get(), w3.get(), 0, ctx) != 1 || BN_add_word(b.get(), 2) != 1 ||
            BN_mod_exp_mont(z.get(), b.get(), m.get(), w, ctx, mont.get()) != 1) {
            return std::nullopt;
        }
        bool reached = BN_is_one(z.get()) || BN_cmp(z.get(), w1.get()) == 0;
        for (int j = 1; !reached && j < a && !BN_is_one(z.get()); ++j) {
            if (BN_mod_sqr(z.get(), z.get(), w, ctx) != 1) {
                return std::nullopt;
            }
            reached = BN_cmp(z.get(), w1.get()) == 0;
        }
        if (!reached) {
            return false;
        }
    }
    return true;
}

bool randomRsaPrime(BIGNUM* prime, int bits, const BIGNUM* e, BN_CTX* ctx) {
    const SecretBn rest = secretBn(), gcd = secretBn();
    Cleared residues;
    if (bits < 64 || !rest || !gcd) {
        return false;
    }
    for (;;) {
        if (BN_priv_rand_ex(prime, bits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD, 0, ctx) != 1) {
            return false;
        }
        for (int i = 0; i < kSmallPrimeCount; ++i) {
            const BN_ULONG r = BN_mod_word(prime, kSmallPrimes[i]);
            if (r == static_cast<BN_ULONG>(-1)) {
                return false;
            }
            residues.values[i] = static_cast<std::uint16_t>(r);
        }
        std::uint32_t added = 0;
        for (std::uint32_t delta = 0; delta < kMaxDelta; delta += 2) {
            if (!sieveHolds(residues.values, delta)) {
                continue;
            }
            if (BN_add_word(prime, delta - added) != 1) {
                return false;
            }
            added = delta;
            if (BN_num_bits(prime) != bits) {
                break;  // walked past the top: start afresh
            }
            // gcd(prime - 1, e) = gcd((prime - 1) mod e, e), which is cheap to compute.
            if (BN_sub(rest.get(), prime, BN_value_one()) != 1 ||
                BN_nnmod(rest.get(), rest.get(), e, ctx) != 1 ||
                BN_gcd(gcd.get(), rest.get(), e, ctx) != 1) {
                return false;
            }
            if (!BN_is_one(gcd.get())) {
                continue;
            }
            const auto probable = millerRabin(prime, kMillerRabinRounds, ctx);
            if (!probable || *probable) {
                return probable.has_value();
            }
        }
    }
}

}  // namespace vantro::driver
