// The retry schedule on a clock of our own: a numeric address resolves at
// once and without a thread, so every step is a plain call.
#include "connection_rounds.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using halvic::vrpn::ConnectionRounds;
using Step = ConnectionRounds::Step;
using std::chrono::milliseconds;

constexpr milliseconds kInterval = ConnectionRounds::kRetryInterval;

// One step of a schedule. Only Next compares expected with a result; Connected and Lost carry
// Step::Wait merely to fill the field.
struct Event {
    milliseconds at;  // since the first round was due
    enum { Next, Connected, Lost } what;
    Step expected;    // for Next
};

struct Schedule {
    const char *name;
    std::vector<Event> events;
};

TEST(ConnectionRounds, RoundsComeOncePerIntervalAndALostConnectionWaitsOnlyWhatIsLeft) {
    const milliseconds soon{1};
    // A round is timed from when it began, not from when its connection was lost. Lost at a
    // quarter of the interval, the next round is still due at one interval, not at one and a
    // quarter. Lost at five intervals, it is due at once, and the one after that at six, counted
    // from this new round.
    const Schedule schedules[] = {
        {"a refused address is tried again one interval after its round began",
         {{milliseconds(0), Event::Next, Step::Connect},
          {soon, Event::Next, Step::Wait},
          {kInterval - soon, Event::Next, Step::Wait},
          {kInterval, Event::Next, Step::Connect},
          {kInterval + soon, Event::Next, Step::Wait}}},
        {"a connection lost soon after its round began: the next round keeps the interval",
         {{milliseconds(0), Event::Next, Step::Connect},
          {soon, Event::Connected, Step::Wait},
          {kInterval / 4, Event::Lost, Step::Wait},
          {kInterval / 4, Event::Next, Step::Wait},
          {kInterval - soon, Event::Next, Step::Wait},
          {kInterval, Event::Next, Step::Connect}}},
        {"a connection lost long after its round began: the next round comes at once",
         {{milliseconds(0), Event::Next, Step::Connect},
          {soon, Event::Connected, Step::Wait},
          {5 * kInterval, Event::Lost, Step::Wait},
          {5 * kInterval, Event::Next, Step::Connect},
          {5 * kInterval + soon, Event::Next, Step::Wait},
          {6 * kInterval, Event::Next, Step::Connect}}},
    };
    for (const Schedule &schedule : schedules) {
        SCOPED_TRACE(schedule.name);
        // The clock is read once and later times are computed from it, so the schedule covers
        // several intervals without sleeping.
        const auto start = ConnectionRounds::Clock::now();
        ConnectionRounds rounds("127.0.0.1", 3883, start);
        // There is no address to try until the first round has begun, which takes a call to
        // next().
        EXPECT_EQ(rounds.current(), nullptr);
        for (const Event &event : schedule.events) {
            const auto now = start + event.at;
            std::string error;
            switch (event.what) {
            case Event::Next:
                EXPECT_EQ(rounds.next(now, error), event.expected) << event.at.count() << " ms";
                EXPECT_TRUE(error.empty()) << error;
                break;
            case Event::Connected:
                rounds.connected();
                break;
            case Event::Lost:
                rounds.connectionLost(now);
                break;
            }
        }
        // The address stays available after the last event, whether that was a connect or a wait.
        ASSERT_NE(rounds.current(), nullptr);
        EXPECT_EQ(rounds.current()->toString(), "127.0.0.1:3883");
    }
}

TEST(ConnectionRounds, AnAttemptIsOverdueOnlyOnceTheConnectTimeoutHasPassed) {
    const auto start = ConnectionRounds::Clock::now();
    ConnectionRounds rounds("::1", 3883, start);
    std::string error;
    // The first round is begun a whole interval late on purpose: the timeout must run from the
    // attempt, not from when the object was built. It counts as passed at exactly kConnectTimeout,
    // and one millisecond earlier it does not.
    ASSERT_EQ(rounds.next(start + kInterval, error), Step::Connect) << error;
    const auto begun = start + kInterval;
    EXPECT_FALSE(rounds.attemptOverdue(begun));
    EXPECT_FALSE(rounds.attemptOverdue(begun + ConnectionRounds::kConnectTimeout - milliseconds(1)));
    EXPECT_TRUE(rounds.attemptOverdue(begun + ConnectionRounds::kConnectTimeout));
}

}  // namespace
