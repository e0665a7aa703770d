// What the create journal costs a Create: a successful create writes it once before each of
// its four creating requests and once more as each one's ID arrives, each time whole and renamed
// into place.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "driver/create_journal.hpp"

namespace {

namespace fs = std::filesystem;
using vantro::driver::JournalWriter;

void BM_JournalOfACreate(benchmark::State& state) {
    std::string tmpl = (fs::temp_directory_path() / "vantro-journal-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    const std::string path = (dir / "create-journal.json").string();
    for (auto _ : state) {
        JournalWriter journal(path, nullptr);
        for (const auto kind : {vantro::driver::kInstanceEntry, vantro::driver::kPublicIpEntry,
                                vantro::driver::kRuleEntry, vantro::driver::kRuleEntry}) {
            if (!journal.begin(kind, "ip-1")) {
                state.SkipWithError("journal not written");
            }
            journal.made("00000000-0000-4000-8000-000000000001");
        }
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_JournalOfACreate)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
