// Throughput of the client's two hot paths: decoding a large list reply (the envelope and its
// records in one pass) and a sequence of GETs over one client against a local server.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/api/api.hpp"
#include "client/api/response.hpp"
#include "json/codec.hpp"
#include "support/http_test_server.hpp"

namespace {

// The volume record as the API lists it.
struct VolumeRow {
    std::string Id, Name, Type, CreationDate;
    std::int64_t Size = 0, GbSize = 0;
    std::string DiskOfferingId, DiskOfferingName, TemplateId, ZoneName, ZoneId, State;
    std::string InstanceName, InstanceId, InstanceState;
    std::int64_t Iops = 0;
};

}  // namespace

// The specialization stands between the two unnamed namespaces because it has to be declared in a
// namespace that encloses vantro::json, and the global one does. Names after the declarator are
// looked up as if inside vantro::json, which is why field needs no qualifier. A key left out here
// would leave its member at the default while the record count checked below stayed right.
template <>
inline constexpr auto vantro::json::json_fields<VolumeRow> = std::tuple{
    field("id", &VolumeRow::Id),
    field("name", &VolumeRow::Name),
    field("type", &VolumeRow::Type),
    field("creationDate", &VolumeRow::CreationDate),
    field("size", &VolumeRow::Size),
    field("sizeInGb", &VolumeRow::GbSize),
    field("diskOfferingId", &VolumeRow::DiskOfferingId),
    field("diskOfferingName", &VolumeRow::DiskOfferingName),
    field("templateId", &VolumeRow::TemplateId),
    field("zoneName", &VolumeRow::ZoneName),
    field("zoneId", &VolumeRow::ZoneId),
    field("state", &VolumeRow::State),
    field("instanceName", &VolumeRow::InstanceName),
    field("instanceId", &VolumeRow::InstanceId),
    field("instanceState", &VolumeRow::InstanceState),
    field("iops", &VolumeRow::Iops),
};

namespace {

// Makes a repeatable ID, so that two runs decode the same bytes. The salt keeps IDs of different
// fields apart for the same n, and keeps the state from being zero when n is 0: a zero state would
// stay zero through both mixing steps and give only '0' digits.
std::string uuid(std::uint64_t n, std::uint64_t salt) {
    static const char* hex = "0123456789abcdef";
    std::uint64_t x = n * 0x9E3779B97F4A7C15ULL ^ salt;
    std::string s;
    for (int i = 0; i < 32; ++i) {
        // The shift and the odd multiplier can both be undone, so distinct states stay distinct
        // from round to round. For uuid(0, 1) the state is 1, the shift adds nothing, the product
        // ends in hex d, and the first digit is 'd'.
        x ^= x >> 13;
        x *= 0xff51afd7ed558ccdULL;
        s += hex[x & 15];
        // Dashes follow digits 8, 12, 16 and 20, which gives the 8-4-4-4-12 grouping and 36
        // characters.
        if (i == 7 || i == 11 || i == 15 || i == 19) {
            s += '-';
        }
    }
    return s;
}

// About 40 MB: 100 000 volumes in the envelope, one a line.
std::string volumesReply(int count) {
    std::string out = R"({"taskId":"","taskStatus":"","metadata":{"recordCount":)" +
                      std::to_string(count) + R"(,"page":1},"data":[)";
    for (int i = 0; i < count; ++i) {
        if (i != 0) {
            out += ",";
        }
        const auto n = static_cast<std::uint64_t>(i);
        // Sizes run from 10 to 99 and repeat: i = 95 gives 15. The LL factor below makes the byte
        // count a 64-bit product, needed because even 10 GB is 10737418240. The offering, template
        // and zone IDs take n modulo 17, 23 and 3, so they recur across records, while the volume
        // and instance IDs follow n itself.
        const int gb = 10 + i % 90;
        out += "\n{\"id\":\"" + uuid(n, 1) + "\",\"name\":\"DATA-" + std::to_string(i) +
               "\",\"type\":\"" + (i % 3 ? "data" : "os") + "\",\"creationDate\":\"2024-03-0" +
               std::to_string(1 + i % 9) +
               "T12:34:56+0000\",\"size\":" + std::to_string(gb * 1073741824LL) +
               ",\"sizeInGb\":" + std::to_string(gb) + ",\"diskOfferingId\":\"" + uuid(n % 17, 2) +
               "\",\"diskOfferingName\":\"SSD\",\"templateId\":\"" + uuid(n % 23, 3) +
               "\",\"zoneName\":\"QC-2\",\"zoneId\":\"" + uuid(n % 3, 4) +
               "\",\"state\":\"Ready\",\"instanceName\":\"node-" + std::to_string(i) +
               "\",\"instanceId\":\"" + uuid(n, 5) +
               "\",\"instanceState\":\"Running\",\"iops\":" + std::to_string(500 + i % 4500) + "}";
    }
    out += "\n]}";
    return out;
}

// Both results are declared outside the loop so that their destructors run in the paused part of
// the next round, not at the end of the timed part.
void BM_DecodeVolumesReply(benchmark::State& state) {
    const std::string body = volumesReply(static_cast<int>(state.range(0)));
    std::size_t records = 0;
    std::optional<vantro::Expected<vantro::client::VtrResponse>> response;
    std::vector<VolumeRow> list;
    for (auto _ : state) {
        // Outside the measure: freeing the previous round's results, and the reply as the
        // transport hands it over, read whole into memory.
        state.PauseTiming();
        response.reset();
        // Swapping with an empty vector gives the storage back, where clear() would keep the
        // capacity.
        std::vector<VolumeRow>().swap(list);
        // The transport reserves the body from its length, with the room the reader needs.
        std::string received;
        // The reservation comes before the copy, so the assignment fills a buffer that is already
        // large enough and the slack stays at its end. The reply is built anew in each round
        // because the decoding call takes it by move.
        received.reserve(body.size() + vantro::json::kReadSlack);
        received = body;
        vantro::client::HttpReply reply{200, "200 OK", std::move(received), std::nullopt};
        state.ResumeTiming();
        // As a typed list service reads it: the records in the pass that reads the envelope.
        vantro::json::ListReader<VolumeRow> reader;
        vantro::client::DataReader data{&reader.events()};
        response = vantro::client::NewVtrResponse(std::move(reply), &data);
        // data.read tells whether the records were taken during the envelope's pass. If not, they
        // are decoded from the envelope's Data text in a second pass, and that time counts in the
        // figure too.
        list = data.read ? reader.take() : vantro::json::decodeList<VolumeRow>((*response)->Data);
        records = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    // Checked once after the loop, on the last round's count, so the comparison adds nothing to
    // the measured time.
    if (records != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("wrong record count");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["reply_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_DecodeVolumesReply)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One iteration is a whole run of GETs, 1000 with the argument registered below, so the reported
// time is for the run and the item count gives the time of a single request. The server is
// declared before the client and therefore outlives it.
void BM_SequentialGets(benchmark::State& state) {
    vantro::test::HttpTestServer server;
    server.setHandler([](const vantro::test::RecordedRequest&) {
        return vantro::test::Reply::json(200, "OK", R"({"data":{"id":"i1","state":"Running"}})");
    });
    const vantro::client::VtrApiClient client(server.url() + "/v1", "bench-key");
    const vantro::client::VtrRequest get{"GET", "services/svc/env/instances/i1", std::nullopt, {}};
    const auto requests = state.range(0);
    for (auto _ : state) {
        for (std::int64_t i = 0; i < requests; ++i) {
            auto r = client.Do(get);
            if (!r) {
                state.SkipWithError(r.error().text().c_str());
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * requests);
    state.counters["requests_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * requests), benchmark::Counter::kIsRate);
    // Shows whether the client kept its connection: a figure near 1 means reuse, one near the
    // number of requests means a new connection for each.
    state.counters["connections"] = static_cast<double>(server.connectionsAccepted());
}
// Wall-clock time, because waiting for the server's answer uses no CPU on this thread;
// requests_per_s is then a rate over elapsed time as well.
BENCHMARK(BM_SequentialGets)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
