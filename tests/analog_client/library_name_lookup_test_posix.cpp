// Name lookups never hold up a caller of the exports: a host whose lookup
// takes seconds, or fails for a while, is resolved in the background and
// connects once it resolves. The names are answered by the test's own
// stand-in resolver (tests/support/lookup_interposer_posix.cpp), so nothing
// is asked of a real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
    EXPECT_TRUE(SendUntilRead(library_, server_, {1, 2, 3, 4, 5, 6, 7}, 10s));
    library_.stop();
}

TEST_F(NameLookupTest, LookupThatFailsForAWhileHealsWithoutARestart) {
    // The first two lookups fail as with no network yet; the rounds after
    // them, about 2 s apart, look the name up again.
    library_.setup(Address("fail2.lookup.test"));
    library_.start();
    EXPECT_TRUE(SendUntilRead(library_, server_, {7, 6, 5, 4, 3, 2, 1}, 15s));
    library_.stop();
}

TEST_F(NameLookupTest, StopDuringASlowLookupReturnsAtOnceAndTheNextStartTakesItsAnswer) {
    library_.setup(Address("slow4000.lookup.test"));
    library_.start();
    // A second into the lookup, so that the joined one answers about 3 s
    // after the next start and a fresh one 4 s after it: half a second
    // either side of the limit below, room for a busy machine to connect.
    std::this_thread::sleep_for(1000ms);
    const auto before = Clock::now();
    library_.stop();
    // The lookup has about 3 s to go; the stop leaves it behind.
    EXPECT_LT(Clock::now() - before, 1000ms);
    // The next run waits for that same lookup rather than starting its own
    // 4 s one, and connects once it answers.
    library_.start();
    const auto restarted = Clock::now();
    EXPECT_TRUE(SendUntilRead(library_, server_, {3, 1, 4, 1, 5, 9, 2}, 10s));
    EXPECT_LT(Clock::now() - restarted, 3500ms);
    library_.stop();
}

TEST_F(NameLookupTest, QuickStartStopCyclesPileUpNoLookupThreads) {
    const std::size_t baseline = SettledThreadCount();
    library_.setup(Address("slow3000.lookup.test"));
    const auto before = Clock::now();
    for (int i = 0; i < 100; ++i) {
        library_.start();
        std::this_thread::sleep_for(1ms);
        library_.stop();
    }
    const auto took = Clock::now() - before;
    std::printf("[ figure   ] 100 start/stop cycles = %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // Each stop used to wait for its lookup: 100 x 3 s.
    EXPECT_LT(took, 10s);
    // One lookup of that name runs, whichever cycle began it. The last
    // cycle's polling thread, joined, may still be listed for a moment
    // (under qemu-user it is); a second lookup would stay for its 3 s.
    const auto settled = Clock::now() + 1s;
    while (CountThreads() > baseline + 1 && Clock::now() < settled) std::this_thread::sleep_for(1ms);
    EXPECT_LE(CountThreads(), baseline + 1);
    // And once it has answered, none is left.
    EXPECT_TRUE(WaitForThreadCount(baseline, 10s)) << CountThreads() << " threads, " << baseline
                                                   << " before";
}

// A start whose lookup joins one begun for another port of the same name
// (a setup changed between two starts) takes the addresses with its own
// port.
TEST_F(NameLookupTest, AJoinedLookupBegunForAnotherPortConnectsToThisStartsPort) {
    AnalogTestServer other{"iOS0"};
    library_.setup("iOS0@slow1500.lookup.test:" + std::to_string(other.port()));
    const std::size_t before = CountThreads();
    library_.start();
    // Its lookup's thread beside the polling thread.
    const auto begun = Clock::now() + 5s;
    while (CountThreads() < before + 2 && Clock::now() < begun) std::this_thread::sleep_for(1ms);
    ASSERT_GE(CountThreads(), before + 2) << "the lookup did not begin";
    library_.stop();
    library_.setup(Address("slow1500.lookup.test"));
    library_.start();
    EXPECT_TRUE(SendUntilRead(library_, server_, {2, 7, 1, 8, 2, 8, 1}, 10s));
    library_.stop();
    EXPECT_EQ(other.connectionsAccepted(), 0u);
}

// Starts for many names whose lookups never answer in time, each abandoned
// by its stop at once: a few lookup threads at most, and a start past them
// still connects once a thread is free, without any start waiting for it.
TEST_F(NameLookupTest, ManyAbandonedLookupsHoldAFewThreadsAndALaterStartStillConnects) {
    const std::size_t baseline = SettledThreadCount();
    std::size_t most = 0;
    Clock::duration longestCall{};
    const auto timed = [&](void (HalvicLibrary::*call)() const) {
        const auto before = Clock::now();
        (library_.*call)();
        longestCall = std::max(longestCall, Clock::now() - before);
    };
    for (int i = 0; i < 100; ++i) {
        // Distinct names, so that none joins another's lookup.
        library_.setup("iOS0@slow4000.n" + std::to_string(i) + ".lookup.test:" +
                       std::to_string(server_.port()));
        const std::size_t before = CountThreads();
        timed(&HalvicLibrary::start);
        // The polling thread begins the lookup at its first pass; while
        // there is room, a thread of its own for it shows beside it.
        const auto begun = Clock::now() + 50ms;
        while (CountThreads() < before + 2 && Clock::now() < begun)
            std::this_thread::sleep_for(1ms);
        timed(&HalvicLibrary::stop);
        most = std::max(most, CountThreads());
    }
    library_.setup(Address("slow500.last.lookup.test"));
    timed(&HalvicLibrary::start);
    std::printf("[ figure   ] threads at most %zu above %zu; longest start or stop %lld ms\n",
                most - baseline, baseline,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(longestCall).count()));
    // Four lookup threads, and a polling thread just joined may still be
    // listed for a moment.
    EXPECT_LE(most, baseline + 4 + 1);
    // The last start's lookup waits for one of those, which answer within
    // 4 s of their start; its own takes half a second more.
    EXPECT_TRUE(SendUntilRead(library_, server_, {1, 4, 1, 4, 2, 1, 3}, 20s));
    library_.stop();
    EXPECT_LT(longestCall, 1500ms) << "a start or stop waited for a lookup";
}

// Unloading the library while an abandoned lookup still runs its code: the
// library stays mapped until that thread is done, so the process lives on,
// and a fresh load works.
TEST(AbandonedLookup, TheLibraryCanBeUnloadedWhileItRuns) {
    {
        HalvicLibrary library;
        ASSERT_TRUE(library.loaded()) << library.loadError();
        library.setup("iOS0@slow1500.lookup.test:3883");
        library.start();
        std::this_thread::sleep_for(100ms);
        library.stop();
    }
    // The lookup returns into the library meanwhile.
    std::this_thread::sleep_for(2500ms);
    HalvicLibrary again;
    ASSERT_TRUE(again.loaded()) << again.loadError();
    again.start();
    again.stop();
}

}  // namespace
}  // namespace halvic::testing
