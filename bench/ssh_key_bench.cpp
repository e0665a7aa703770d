// The CPU a machine's SSH key costs, most of Create's. The time to find a prime varies widely
// from one key to the next, so every run is one key and the figure to read is the median over
// many of them.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <memory>

#include "driver/rsa_prime.hpp"
#include "driver/ssh_key.hpp"

namespace {

constexpr int kKeys = 100;

void BM_GenerateKeyPair(benchmark::State& state) {
    for (auto _ : state) {
        auto keys = vantro::driver::generateKeyPair();
        if (!keys) {
            state.SkipWithError("no key");
        }
        benchmark::DoNotOptimize(keys);
    }
}
BENCHMARK(BM_GenerateKeyPair)->Iterations(1)->Repetitions(kKeys)->ReportAggregatesOnly(true);

// The two 1024-bit primes of a key: from the driver's search, and from OpenSSL's own generator
// for comparison.
template <bool kOpenSsl>
void BM_PrimePair(benchmark::State& state) {
    std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> ctx(BN_CTX_secure_new(), BN_CTX_free);
    std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> p(BN_secure_new(), BN_clear_free);
    std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> e(BN_new(), BN_free);
    BN_set_word(e.get(), 65537);
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            const bool made =
                kOpenSsl ? BN_generate_prime_ex2(p.get(), 1024, 0, nullptr, nullptr, nullptr,
                                                 ctx.get()) == 1
                         : vantro::driver::randomRsaPrime(p.get(), 1024, e.get(), ctx.get());
            if (!made) {
                state.SkipWithError("no prime");
            }
        }
    }
}
BENCHMARK(BM_PrimePair<false>)->Iterations(1)->Repetitions(kKeys)->ReportAggregatesOnly(true);
BENCHMARK(BM_PrimePair<true>)->Iterations(1)->Repetitions(kKeys)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
