// The CPU a machine's SSH key costs, most of Create's. The time to find the primes varies
// widely from one key to the next, so every run is one key and the figure to read is the median
// over many of them.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
