// Peak memory of the vantro tool listing a large reply, as the kernel counts it for the process
// (its whole resident set at its highest), beside the size of the reply: with --json the records
// are printed as they came, in the table form they are decoded and held. A benchmark reports;
// nothing fails on a figure.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/http_test_server.hpp"

namespace {

// About 480 bytes a volume, as the API lists them.
std::string volumesReply(int count) {
    std::string out = R"({"taskId":"","taskStatus":"","metadata":{"recordCount":)" +
                      std::to_string(count) + R"(},"data":[)";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(1000000000000 + i);
        out += (i == 0 ? "\n" : ",\n");
        out += R"({"id":"0fa3c1d2-1111-4111-8111-)" + n + R"(","name":"DATA-)" + std::to_string(i) +
               R"(","type":"data","creationDate":"2024-03-01T12:34:56+0000","size":10737418240,)"
               R"("sizeInGb":10,"diskOfferingId":"aaaaaaaa-1111-4111-8111-000000000001",)"
               R"("diskOfferingName":"SSD","templateId":"bbbbbbbb-1111-4111-8111-000000000001",)"
               R"("zoneName":"QC-2","zoneId":"cccccccc-1111-4111-8111-000000000001",)"
               R"("state":"Ready","instanceName":"node-)" +
               std::to_string(i) + R"(","instanceId":"9e3779b9-2222-4222-8222-)" + n +
               R"(","instanceState":"Running","iops":500})";
    }
    return out + "\n]}";
}

// The peak resident set of the program run with `args` (its output thrown away), in KiB; -1
// when it could not be run or did not succeed.
long peakKiB(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    char* envp[] = {nullptr};  // no proxies, nothing of the caller's account
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
        }
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

void BM_ToolPeakMemory(benchmark::State& state) {
    static const std::string body = volumesReply(400000);
    vantro::test::HttpTestServer server;
    server.setHandler([](const vantro::test::RecordedRequest&) {
        return vantro::test::Reply::json(200, "OK", body);
    });
    std::vector<std::string> args = {VANTRO_BINARY_DIR "/vantro",
                                     "--api-url",
                                     server.url() + "/v1",
                                     "--api-key",
                                     "bench-key",
                                     "--service-code",
                                     "svc",
                                     "--environment-name",
                                     "env",
                                     "volumes"};
    if (state.range(0) == 1) {
        args.emplace_back("--json");
    }
    long peak = 0;
    for (auto _ : state) {
        peak = peakKiB(args);
        if (peak < 0) {
            state.SkipWithError("vantro volumes failed");
            return;
        }
    }
    const double peakBytes = static_cast<double>(peak) * 1024;
    state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
    state.counters["peak_MB"] = peakBytes / 1e6;
    state.counters["peak_per_body"] = peakBytes / static_cast<double>(body.size());
}
BENCHMARK(BM_ToolPeakMemory)
    ->ArgName("json")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
