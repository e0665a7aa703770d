// The gob codec's cost per host message: decoding the host's start-up calls and encoding the
// driver's largest reply, the create-flag list.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "driver/flags.hpp"
#include "plugin/gob.hpp"
#include "plugin/host_types.hpp"

namespace {

// Joins the hex digits of the lines that are neither blank nor start with '#', then turns each
// pair into a byte: "0a1f" becomes 0x0a, 0x1f. Joining first lets a pair span two lines.
std::string fixtureBytes(const std::string& name) {
    std::ifstream in(std::string(VANTRO_SOURCE_DIR) + "/tests/unit/plugin/fixtures/" + name +
                     ".hex");
    std::string line, hex, out;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        hex += line;
    }
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

void BM_DecodeHostCalls(benchmark::State& state) {
    const std::string bytes = fixtureBytes("client_calls");
    for (auto _ : state) {
        // Reader and decoder are new in each round: the reader has to start at the first byte
        // again, and the decoder must learn the stream's type definitions afresh, as it does for a
        // new connection.
        vantro::plugin::gob::StringReader in(bytes);
        vantro::plugin::gob::Decoder dec(in);
        int values = 0;
        while (dec.decode()) {
            ++values;
        }
        benchmark::DoNotOptimize(values);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeHostCalls);

void BM_EncodeCreateFlags(benchmark::State& state) {
    // Built once outside the loop, so the figure covers the encoding and not the making of the
    // flag list.
    const auto value = vantro::plugin::flagListValue(vantro::driver::GetCreateFlags());
    for (auto _ : state) {
        vantro::plugin::gob::Encoder enc;  // a new stream: the type definitions go out too
        std::string out;
        enc.encode(out, vantro::plugin::types::FlagList(), value);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_EncodeCreateFlags);

}  // namespace

BENCHMARK_MAIN();
