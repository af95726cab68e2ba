// Many runs in one process: every resource of a run is given back (the
// AddressSanitizer build checks the memory), and no stop hangs.
#include <gtest/gtest.h>

#include <algorithm>

#include "analog_test_server.h"
#include "halvic_library.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;

TEST(StartStopCyclesTest, ThousandRunsReleaseEverythingAndStopPromptly) {
    HalvicLibrary library;
    ASSERT_TRUE(library.loaded()) << library.loadError();
    AnalogTestServer server;
    library.setup(server.address());
    const std::size_t threadsBefore = SettledThreadCount();

    constexpr int kRuns = 1000;
    std::chrono::steady_clock::duration slowestStop{};
    std::string printed;
    {
        StdoutCapture capture;
        for (int i = 0; i < kRuns; ++i) {
            library.start();
            const auto before = std::chrono::steady_clock::now();
            library.stop();
            slowestStop = std::max(slowestStop, std::chrono::steady_clock::now() - before);
        }
        printed = capture.finish();
    }

    // A hang check, not a speed figure (that is measured in the benchmarks).
    // What a stop could wrongly wait on (a lookup, a write, a connect) takes
    // seconds; a stop merely descheduled on a loaded machine, or under an
    // emulator, has been seen past 100 ms.
    EXPECT_LT(slowestStop, 1s);
    EXPECT_TRUE(WaitForThreadCount(threadsBefore, 1s));
    std::string expected;
    for (int i = 0; i < kRuns; ++i) expected += kStartLine;
    EXPECT_TRUE(printed == expected) << "unexpected output of " << printed.size() << " bytes";

    // The library is still fully usable afterwards.
    library.start();
    EXPECT_TRUE(server.waitForClients(1, 5s));
    const std::vector<double> report{5, 4, 3, 2, 1, 0, -1};
    // An earlier run's connection may still be counted.
    EXPECT_TRUE(SendUntilRead(library, server, report, 3s));
    library.stop();
}

}  // namespace
}  // namespace halvic::testing
