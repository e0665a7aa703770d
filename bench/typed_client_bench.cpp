// The typed layer's own costs: building a registry (fifteen services, no request), and decoding
// and encoding instance records, the largest the driver handles.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "client/client.hpp"
#include "json/codec.hpp"

namespace {

using namespace vantro::client;

// Adjacent raw literals join into one JSON object without line breaks. It is defined before the
// benchmarks that use it, both as list element and as single record.
const std::string instanceJson =
    R"({"id":"5b2c8f0e-1c1e-4c8e-9d7a-1f2e3d4c5b6a","name":"web","state":"Running",)"
    R"("templateId":"t-1","templateName":"ubuntu","isPasswordEnabled":true,)"
    R"("isSshKeyEnabled":true,"username":"cca-user","sshKeyName":"web",)"
    R"("computeOfferingId":"co-1","computeOfferingName":"small","cpuCount":2,"memoryInMB":4096,)"
    R"("zoneId":"z-1","zoneName":"zone one","networkId":"n-1","networkName":"tier",)"
    R"("vpcId":"v-1","vpcName":"vpc one","macAddress":"02:00:00:00:00:01",)"
    R"("recoveryPoint":{},"ipAddress":"10.0.0.5","ipAddressId":"ip-5",)"
    R"("publicIPs":[{"id":"pip-1","ipaddress":"203.0.113.7","purposes":["PORT_FORWARDING"]}],)"
    R"("portsToForward":["22","2376"],"rootVolumeSizeInGb":50})";

// The client is built once, outside the loop, so the figure is for the registry alone. The host
// name is under the reserved .test domain and is not meant to resolve.
void BM_GetResources(benchmark::State& state) {
    const VtrClient client("https://api.example.test/v1", "key");
    for (auto _ : state) {
        auto resources = client.GetResources("compute", "prod");
        benchmark::DoNotOptimize(resources);
    }
}
BENCHMARK(BM_GetResources);

// The array text is put together before timing starts: for a range of 2 it is "[{...},{...}]",
// with the comma placed before each record but the first. Running with 1 and with 100 records lets
// the fixed cost of a call be told from the cost per record.
void BM_ParseInstanceList(benchmark::State& state) {
    std::string data = "[";
    for (int i = 0; i < state.range(0); ++i) {
        data += (i == 0 ? "" : ",") + instanceJson;
    }
    data += "]";
    for (auto _ : state) {
        auto instances = parseInstanceList(data);
        benchmark::DoNotOptimize(instances);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_ParseInstanceList)->Arg(1)->Arg(100);

void BM_EncodeInstance(benchmark::State& state) {
    // Parsed from the same text ahead of the loop, so encoding is timed on a record with most of
    // its fields filled.
    const Instance instance = parseInstance(instanceJson);
    for (auto _ : state) {
        auto body = vantro::json::encode(instance);
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_EncodeInstance);

}  // namespace

BENCHMARK_MAIN();
