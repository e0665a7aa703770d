// The primality test against OpenSSL's own on any number of up to 256 bits, read big-endian from
// the input: both must agree (each wrongly passes a composite with a chance of at most 2^-40).
#include <openssl/bn.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "driver/rsa_prime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 32) {
        return 0;
    }
    static BN_CTX* const ctx = BN_CTX_new();
    std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> w(BN_bin2bn(data, static_cast<int>(size), nullptr),
                                                 BN_free);
    if (ctx == nullptr || !w) {
        std::abort();
    }
    const auto ours = vantro::driver::millerRabin(w.get(), vantro::driver::kMillerRabinRounds, ctx);
    const int theirs = BN_check_prime(w.get(), ctx, nullptr);
    if (!ours || theirs < 0 || *ours != (theirs == 1)) {
        std::abort();
    }
    return 0;
}
