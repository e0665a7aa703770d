// The logger: levels go to their streams, and lines from many threads never interleave.
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

namespace vantro::log {
namespace {

TEST(Log, LevelsAndStreams) {
    struct Case {
        void (*write)(std::string_view);
        bool debugOn;
        std::string wantStdout, wantStderr;
    };
    // Info and Warn share standard output, Error and Debug share standard error, and with debug
    // off a Debug line reaches neither.
    const std::vector<Case> cases = {
        {Info, true, "line\n", ""},  {Warn, true, "line\n", ""}, {Error, true, "", "line\n"},
        {Debug, true, "", "line\n"}, {Debug, false, "", ""},
    };
    for (const auto& c : cases) {
        setDebug(c.debugOn);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        c.write("line");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.wantStdout);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.wantStderr);
    }
    // The debug switch is global to the process, so it is put back to off for the tests that run
    // later.
    setDebug(false);
}

TEST(Log, LinesFromManyThreadsStayWhole) {
    constexpr int kThreads = 8, kLines = 200;
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop goes on changing it while the threads already
        // started are running.
        threads.emplace_back([t] {
            // Long lines: far beyond what one small write would carry.
            const std::string body(8000, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                Info(std::to_string(t) + ":" + body);
            }
        });
    }
    // The writers must be finished before the capture is read, or late lines would be missing from
    // the count.
    for (auto& th : threads) {
        th.join();
    }
    std::istringstream out(::testing::internal::GetCapturedStdout());
    std::string line;
    int count = 0;
    while (std::getline(out, line)) {
        ++count;
        ASSERT_GE(line.size(), 2u);
        // The first character gives the thread number, which works while kThreads stays at ten or
        // below. Thread 2 must then be followed by 8000 times the letter c and nothing else.
        const int t = line[0] - '0';
        EXPECT_EQ(line, std::to_string(t) + ":" + std::string(8000, static_cast<char>('a' + t)));
    }
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace vantro::log
