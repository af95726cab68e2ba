// Start and stop of runs: the status lines, values across runs, stops in any
// state, refused addresses, and a second start while running.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "analog_test_server.h"
#include "halvic_library.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library_.loaded()) << library_.loadError();
        // Runtime helpers that appear with the first thread of a process
        // (ThreadSanitizer's, for one) must not count as the library's.
        std::thread([] {}).join();
    }

    // Starts a run and returns what the library printed while doing so.
    std::string StartPrinting() {
        StdoutCapture capture;
        library_.start();
        return capture.finish();
    }

    // Reads for a while and expects `held` every time.
    void ExpectHeldFor(const DeviceReading &held, std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            const DeviceReading now = library_.read();
            ASSERT_TRUE(SameReading(now, held)) << Describe(now) << " instead of " << Describe(held);
            std::this_thread::sleep_for(1ms);
        }
    }

    HalvicLibrary library_;
};

const DeviceReading kZeros{};

TEST_F(LifecycleTest, RunsAcrossAServerThatComesLateAndKeepsValuesBetweenRuns) {
    const std::uint16_t port = PickFreePort();
    ASSERT_NE(port, 0);
    library_.setup("iOS0@127.0.0.1:" + std::to_string(port));

    // No server yet: the object is created all the same.
    EXPECT_EQ(StartPrinting(), kStartLine);
    ExpectHeldFor(kZeros, 20ms);

    auto server = std::make_unique<AnalogTestServer>("iOS0", port);
    ASSERT_TRUE(server->waitForClients(1, 6s)) << "the library never connected";
    const std::vector<double> first{1, 2, 3, 4, 5, 6, 7};
    server->sendReport(first);
    ASSERT_TRUE(WaitForReading(library_, ExactReading(first), 3s));

    // After the stop nothing reaches the values any more, and the
    // connection is closed, not left open for the server to time out.
    {
        StdoutCapture capture;
        library_.stop();
        EXPECT_EQ(capture.finish(), "");
    }
    EXPECT_TRUE(server->waitForNoClients(1s)) << "the stopped run's connection is still open";
    server->sendReport({9, 9, 9, 9, 9, 9, 9});
    ExpectHeldFor(ExactReading(first), 30ms);

    // The second run keeps the first run's values until its own first report.
    EXPECT_EQ(StartPrinting(), kStartLine);
    ExpectHeldFor(ExactReading(first), 20ms);
    const std::vector<double> second{11, 12, 13, 14, 15, 16, 17};
    EXPECT_TRUE(SendUntilRead(library_, *server, second, 6s));
    library_.stop();
}

TEST_F(LifecycleTest, StopsWithoutARunDoNothingAndAStartStillWorks) {
    StdoutCapture capture;
    library_.stop();  // the very first call into the library
    library_.stop();
    EXPECT_EQ(library_.read().buttons, 0);
    AnalogTestServer server;
    library_.setup(server.address());
    library_.start();
    const bool connected = server.waitForClients(1, 5s);
    library_.stop();
    EXPECT_EQ(capture.finish(), kStartLine);
    EXPECT_TRUE(connected);
}

// Standard output a file: what the host has written but not yet flushed
// (stdout is fully buffered where the suite's output is a pipe or a file)
// comes before the start line, as when the line went through the host's
// own stdio.
TEST_F(LifecycleTest, TheStartLineFollowsWhatTheHostStillBuffersInAFile) {
    AnalogTestServer server;
    library_.setup(server.address());
    std::string printed;
    {
        StdoutCapture capture(StdoutCapture::Into::File);
        std::fputs("the host's own line\n", stdout);
        library_.start();
        // Flushed by the library's writer thread, which the start does not
        // wait for.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (capture.written().find(kStartLine) == std::string::npos &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(10ms);
        }
        printed = capture.finish();
    }
    library_.stop();
    EXPECT_EQ(printed, "the host's own line\n" + kStartLine);
}

TEST_F(LifecycleTest, StopRightAfterStartEndsTheRun) {
    AnalogTestServer server;
    library_.setup(server.address());
    const std::size_t threadsBefore = SettledThreadCount();
    library_.start();
    library_.stop();
    EXPECT_TRUE(WaitForThreadCount(threadsBefore, 1s));

    // The next run connects normally. The first run may have got as far as
    // a connection that the server still counts, so resend until seen.
    library_.start();
    EXPECT_TRUE(SendUntilRead(library_, server, {3, 1, 4, 1, 5, 9, 2}, 6s));
    library_.stop();
}

TEST_F(LifecycleTest, StartBeforeAnySetupReportsTheEmptyAddressRefused) {
    // The empty address goes to the VRPN layer unchanged, which refuses it.
    EXPECT_EQ(StartPrinting(), kCannotConnectLine);
    const auto before = std::chrono::steady_clock::now();
    library_.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
    EXPECT_TRUE(SameReading(library_.read(), kZeros));
}

class RefusedAddressTest : public LifecycleTest, public ::testing::WithParamInterface<const char *> {
};

TEST_P(RefusedAddressTest, PrintsTheErrorLineAndIdlesUntilStopped) {
    library_.setup(GetParam());
    const std::size_t threadsBefore = SettledThreadCount();
    EXPECT_EQ(StartPrinting(), kCannotConnectLine);
    // The idle polling thread runs all the same, and the stop ends it.
    EXPECT_TRUE(WaitForThreadCount(threadsBefore + 1, 1s));
    // That idle run is a run: a second start neither prints nor adds a thread.
    EXPECT_EQ(StartPrinting(), "");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(CountThreads(), threadsBefore + 1);
    {
        StdoutCapture capture;
        library_.stop();
        EXPECT_EQ(capture.finish(), "");
    }
    EXPECT_TRUE(WaitForThreadCount(threadsBefore, 1s));

    // A good address afterwards connects as usual.
    AnalogTestServer server;
    library_.setup(server.address());
    EXPECT_EQ(StartPrinting(), kStartLine);
    EXPECT_TRUE(server.waitForClients(1, 5s));
    library_.stop();
}

INSTANTIATE_TEST_SUITE_P(Addresses, RefusedAddressTest,
                         ::testing::Values("no-at-sign", "iOS0@", "iOS0@file:recording.vrpn",
                                           "iOS0@127.0.0.1:70000"));

TEST_F(LifecycleTest, SecondStartWhileRunningDoesNothing) {
    AnalogTestServer server;
    library_.setup(server.address());
    const std::size_t threadsBefore = SettledThreadCount();
    EXPECT_EQ(StartPrinting(), kStartLine);
    ASSERT_TRUE(server.waitForClients(1, 5s));
    EXPECT_TRUE(WaitForThreadCount(threadsBefore + 1, 1s));

    EXPECT_EQ(StartPrinting(), "");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(CountThreads(), threadsBefore + 1);
    // No second connection to the device either.
    EXPECT_FALSE(server.waitForClients(2, 200ms));

    const std::vector<double> report{2, 7, 1, 8, 2, 8, 1};
    server.sendReport(report);
    EXPECT_TRUE(WaitForReading(library_, ExactReading(report), 3s));
    library_.stop();
    EXPECT_TRUE(WaitForThreadCount(threadsBefore, 1s));
}

TEST_F(LifecycleTest, NullArgumentsAreIgnored) {
    AnalogTestServer server;
    library_.setup(server.address(), {6, 5, 4, 3, 2, 1, 0});
    library_.setupFunction()(nullptr, -1, -1, -1, -1, -1, -1, -1);  // keeps all of the above
    library_.readFunction()(nullptr);

    EXPECT_EQ(StartPrinting(), kStartLine);
    ASSERT_TRUE(server.waitForClients(1, 5s));
    const std::vector<double> report{10, 11, 12, 13, 14, 15, 16};
    server.sendReport(report);
    EXPECT_TRUE(WaitForReading(library_, ExactReading(report, {6, 5, 4, 3, 2, 1, 0}), 3s));
    library_.stop();
}

TEST_F(LifecycleTest, SetupKeepsItsOwnCopyOfTheAddress) {
    AnalogTestServer server;
    // A longer address first, then the real one through a buffer that is
    // overwritten at once: the start must use exactly the second text.
    library_.setup(server.address() + "0000", {});
    char buffer[128] = {};
    std::strncpy(buffer, server.address().c_str(), sizeof buffer - 1);
    library_.setup(buffer);
    std::memset(buffer, 'x', sizeof buffer - 1);

    EXPECT_EQ(StartPrinting(), kStartLine);
    EXPECT_TRUE(server.waitForClients(1, 5s));
    library_.stop();
}

TEST_F(LifecycleTest, ReadWritesTheRecordAndNothingBehindIt) {
    struct Guarded {
        DeviceReading reading;
        unsigned char guard[16];
    } guarded;
    std::memset(&guarded, 0xA5, sizeof guarded);
    library_.readFunction()(&guarded.reading);
    EXPECT_TRUE(SameReading(guarded.reading, kZeros));
    for (unsigned char byte : guarded.guard) EXPECT_EQ(byte, 0xA5);
}

}  // namespace
}  // namespace halvic::testing
