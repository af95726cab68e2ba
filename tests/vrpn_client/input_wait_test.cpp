// vrpn_Analog_Remote's wait between passes against real loopback servers: a
// report that arrives during a long wait ends it and is read by the next
// pass, one that comes just after a wait ran out is read a pass later, a
// stop ends it while reports keep coming, a peer that trickles bytes gets
// about one pass per byte and a flooding one about one pass a gap, not a
// spinning loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "analog_test_server.h"
#include "platform/timing.h"
#include "remote_helpers.h"
#include "scripted_server.h"
#include "vrpn_Analog.h"
#include "vrpn_bytes.h"

namespace halvic::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far beyond any pass interval: a wait that ran this long missed its input.
constexpr std::chrono::microseconds kLongWait = std::chrono::seconds(30);

class InputWaitTest : public ::testing::Test {
protected:
    AnalogTestServer server{"iOS0"};
    ReportLog log;
    platform::WakeFlag stop;

    // Connected, and whatever the handshake brought already handled.
    void Connect(vrpn_Analog_Remote &remote) {
        ASSERT_EQ(remote.register_change_handler(&log, ReportLog::Handler), 0);
        ASSERT_TRUE(PumpUntil(remote, milliseconds(3000), [&] { return server.clientCount() >= 1; }));
        PumpFor(remote, milliseconds(20));
    }
};

TEST_F(InputWaitTest, AReportSentDuringALongWaitIsReadBeforeTheWaitWouldHaveEnded) {
    vrpn_Analog_Remote remote(server.address().c_str());
    Connect(remote);
    for (int report = 1; report <= 3; ++report) {
        SCOPED_TRACE(::testing::Message() << "report " << report);
        // Sent once the loop below is (most likely) asleep in its wait.
        std::thread sender([&] {
            std::this_thread::sleep_for(milliseconds(20));
            server.sendReport({static_cast<double>(report), 2, 3});
        });
        // A pong or two may end a wait first; each pass must be woken by
        // something, never by the limit.
        for (int pass = 0; pass < 20 && log.reports.size() < static_cast<std::size_t>(report);
             ++pass) {
            const auto began = Clock::now();
            EXPECT_FALSE(remote.wait_for_input(stop, kLongWait));
            const bool wokenEarly = Clock::now() - began < kLongWait;
            EXPECT_TRUE(wokenEarly) << "the wait ran its whole limit";
            remote.mainloop();
            if (!wokenEarly) break;
        }
        sender.join();
        ASSERT_EQ(log.reports.size(), static_cast<std::size_t>(report));
    }
}

TEST_F(InputWaitTest, AReportThatComesJustAfterAWaitRanOutIsReadByThePassAfterNext) {
    // A wait that runs out with nothing to read spares the next pass its
    // read; input that came in between must end the wait after it at once
    // and be read by the pass that follows, never be left lying.
    vrpn_Analog_Remote remote(server.address().c_str());
    Connect(remote);
    for (int report = 1; report <= 3; ++report) {
        SCOPED_TRACE(::testing::Message() << "report " << report);
        // Runs out: no input but a pong now and then.
        EXPECT_FALSE(remote.wait_for_input(stop, std::chrono::milliseconds(2)));
        server.sendReport({static_cast<double>(report), 2, 3});
        std::this_thread::sleep_for(milliseconds(20));  // in the socket by now
        int passes = 0;
        while (passes < 2 && log.reports.size() < static_cast<std::size_t>(report)) {
            remote.mainloop();
            ++passes;
            if (log.reports.size() == static_cast<std::size_t>(report)) break;
            const auto began = Clock::now();
            EXPECT_FALSE(remote.wait_for_input(stop, kLongWait));
            ASSERT_LT(Clock::now() - began, kLongWait) << "unread input did not end the wait";
        }
        ASSERT_EQ(log.reports.size(), static_cast<std::size_t>(report)) << passes << " passes";
    }
}

TEST_F(InputWaitTest, AStopEndsTheWaitWhileReportsKeepComing) {
    vrpn_Analog_Remote remote(server.address().c_str());
    Connect(remote);
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        // Bounded, whatever becomes of the loop.
        for (int i = 0; sending && i < 20000; ++i) {
            server.sendReport({static_cast<double>(i), 2, 3});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::atomic<bool> stopped{false};
    std::atomic<std::size_t> reportsSeen{0};
    std::thread stopper([&] {
        // Mid-stream, or after a bound should reports never come.
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        while (reportsSeen < 50 && !stopped && Clock::now() < giveUp) std::this_thread::yield();
        stop.raise();
    });
    long long passes = 0;
    const auto began = Clock::now();
    while (!remote.wait_for_input(stop, kLongWait) && Clock::now() - began < kLongWait) {
        remote.mainloop();
        reportsSeen = log.reports.size();
        ++passes;
    }
    stopped = true;
    stopper.join();
    sending = false;
    sender.join();
    EXPECT_TRUE(stop.raised());
    EXPECT_GE(log.reports.size(), 50u);
    EXPECT_GT(passes, 0);
}

TEST(InputWaitTrickle, APeerSendingAByteAtATimeGetsAboutOnePassPerByte) {
    // A report cut into single bytes, each after a pause: each byte may end
    // one wait, but a wait that kept ending for bytes already read would
    // run thousands of passes in the same time.
    const Bytes report = Report({1, 2, 3});
    std::vector<ScriptStep> script = {
        ScriptStep::send(Concat({Cookie(), ServerDescriptions("iOS0")}))};
    for (const std::uint8_t byte : report) {
        script.push_back(ScriptStep::pause(milliseconds(2)));
        script.push_back(ScriptStep::send({byte}));
    }
    ScriptedServer server(script);
    vrpn_Analog_Remote remote(server.address().c_str());
    ReportLog log;
    ASSERT_EQ(remote.register_change_handler(&log, ReportLog::Handler), 0);
    platform::WakeFlag stop;
    // Limit per wait: anything but input ends a wait only this often.
    constexpr auto kLimit = std::chrono::milliseconds(50);
    long long passes = 0;
    const auto began = Clock::now();
    while (log.reports.empty() && Clock::now() - began < std::chrono::seconds(20)) {
        remote.mainloop();
        remote.wait_for_input(stop, kLimit);
        ++passes;
    }
    ASSERT_EQ(log.reports.size(), 1u);
    const auto waitedOut = (Clock::now() - began) / kLimit;
    // Each byte, the handshake's bytes, the limit's own ends, and slack for
    // the connect and a ping or two.
    EXPECT_LE(passes, static_cast<long long>(report.size()) + waitedOut + 20)
        << report.size() << " bytes, " << waitedOut << " limits waited out";
}

TEST(InputWaitFlood, AFloodingServerGetsAboutOnePassAGap) {
    // Reports back to back as fast as the socket takes them: woken by each,
    // the loop would run tens of thousands of passes a second.
    const Bytes burst = Concat({Report({1, 2, 3}), Report({4, 5, 6}), Report({7, 8, 9})});
    ScriptedServer server({ScriptStep::send(Concat({Cookie(), ServerDescriptions("iOS0")})),
                           ScriptStep::flood(burst, milliseconds(600))});
    vrpn_Analog_Remote remote(server.address().c_str());
    ReportLog log;
    ASSERT_EQ(remote.register_change_handler(&log, ReportLog::Handler), 0);
    platform::WakeFlag stop;
    constexpr auto kGap = std::chrono::milliseconds(1);
    ASSERT_TRUE(PumpUntil(remote, milliseconds(5000), [&] { return !log.reports.empty(); }));
    long long passes = 0;
    const auto began = Clock::now();
    while (Clock::now() - began < milliseconds(300)) {
        remote.mainloop();
        remote.wait_for_input(stop, kGap, kGap);
        ++passes;
        log.reports.clear();
    }
    const long long gaps = (Clock::now() - began) / kGap;
    // One pass a gap, with room for the first two woken ones and for a
    // pass's own time stretching a gap; far below one pass per report.
    EXPECT_LE(passes, 2 * gaps + 10) << gaps << " gaps";
}

}  // namespace
}  // namespace halvic::testing
