// Name lookups never hold up a caller of the exports: a host whose lookup
// takes seconds, or fails for a while, is resolved in the background and
// connects once it resolves. The names are answered by the test's own
// stand-in resolver (tests/support/lookup_interposer_posix.cpp), so nothing
// is asked of a real one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "analog_test_server.h"
#include "halvic_library.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class NameLookupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(library_.loaded()) << library_.loadError(); }

    // Sends until the library holds the report or time runs out.
    bool SendUntilSeen(const std::vector<double> &channels, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (server_.clientCount() > 0) server_.sendReport(channels);
            if (WaitForReading(library_, ExactReading(channels), 50ms)) return true;
        }
        return false;
    }

    std::string Address(const std::string &host) const {
        return "iOS0@" + host + ":" + std::to_string(server_.port());
    }

    AnalogTestServer server_{"iOS0"};
    HalvicLibrary library_;
};

TEST_F(NameLookupTest, SlowLookupDoesNotHoldUpStartOrReadAndConnectsWhenItAnswers) {
    library_.setup(Address("slow3000.lookup.test"));
    const auto before = Clock::now();
    library_.start();
    const auto startTook = Clock::now() - before;
    // The lookup alone takes 3 s; a start that waited for it would show.
    EXPECT_LT(startTook, 1500ms);
    library_.read();
    EXPECT_LT(Clock::now() - before, 1500ms);
    EXPECT_TRUE(SendUntilSeen({1, 2, 3, 4, 5, 6, 7}, 10s));
    library_.stop();
}

TEST_F(NameLookupTest, LookupThatFailsForAWhileHealsWithoutARestart) {
    // The first two lookups fail as with no network yet; the rounds after
    // them, about 2 s apart, look the name up again.
    library_.setup(Address("fail2.lookup.test"));
    library_.start();
    EXPECT_TRUE(SendUntilSeen({7, 6, 5, 4, 3, 2, 1}, 15s));
    library_.stop();
}

TEST_F(NameLookupTest, StopDuringASlowLookupEndsOnceTheLookupReturns) {
    // The lookup thread runs the library's code until the resolver returns,
    // so the stop waits for it, and for nothing longer.
    library_.setup(Address("slow2000.lookup.test"));
    library_.start();
    std::this_thread::sleep_for(200ms);
    const auto before = Clock::now();
    library_.stop();
    EXPECT_LT(Clock::now() - before, 10s);
    // And the library can be unloaded and used again at once.
    library_.start();
    library_.stop();
}

}  // namespace
}  // namespace halvic::testing
