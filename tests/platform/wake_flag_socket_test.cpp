// The wait on a flag and a socket: it must end at once for whichever of
// input, a raise or the time-out comes first, and must not keep ending for
// input already read (a polling loop would spin).
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/timing.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "socket_test_support.h"

namespace {

using namespace halvic::platform;
using halvic::platform::testing::Pair;
using Clock = std::chrono::steady_clock;

// Long enough that a wait which missed its cause shows as a hung test.
constexpr auto kLong = std::chrono::seconds(60);

struct SocketWaiter {
    WakeFlag *flag;
    const Socket *socket;
    std::atomic<bool> waiting{false};
    WakeCause cause = WakeCause::TimedOut;
};

unsigned WaitOnFlagAndSocket(void *raw) {
    auto *waiter = static_cast<SocketWaiter *>(raw);
    UsePreciseTimers();
    waiter->waiting = true;
    waiter->cause = waiter->flag->waitForOrReadable(*waiter->socket, kLong);
    return 0;
}

void SendByte(Socket &socket) {
    const std::uint8_t byte = 7;
    ASSERT_EQ(socket.send(&byte, 1).status, IoStatus::Ok);
}

struct WakeCase {
    const char *what;
    // Done by the test while the other thread waits (or is about to).
    std::function<void(WakeFlag &, Pair &)> act;
    WakeCause expected;
};

TEST(WakeFlagSocketWait, EndsAtOnceForWhatComesFirst) {
    const WakeCase cases[] = {
        {"input arrives", [](WakeFlag &, Pair &pair) { SendByte(pair.server); },
         WakeCause::Readable},
        {"the peer closes", [](WakeFlag &, Pair &pair) { pair.server.close(); },
         WakeCause::Readable},
        {"the peer resets", [](WakeFlag &, Pair &pair) { pair.server.abort(); },
         WakeCause::Readable},
        {"a raise", [](WakeFlag &flag, Pair &) { flag.raise(); }, WakeCause::Raised},
        {"a raise with input arriving too",
         [](WakeFlag &flag, Pair &pair) {
             flag.raise();
             SendByte(pair.server);
         },
         WakeCause::Raised},
    };
    for (const WakeCase &c : cases) {
        // Some rounds act before the waiter has begun to sleep, some after.
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(::testing::Message() << c.what << ", round " << round);
            Pair pair;
            WakeFlag flag;
            SocketWaiter waiter{&flag, &pair.client};
            Thread *thread = StartThread(&WaitOnFlagAndSocket, &waiter);
            ASSERT_NE(thread, nullptr);
            while (!waiter.waiting) std::this_thread::yield();
            if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto actedAt = Clock::now();
            c.act(flag, pair);
            WaitForThread(thread);
            EXPECT_EQ(waiter.cause, c.expected);
            EXPECT_LT(Clock::now() - actedAt, kLong);
        }
    }
}

TEST(WakeFlagSocketWait, InputWaitingBeforeTheWaitEndsItAndInputReadDoesNot) {
    Pair pair;
    WakeFlag flag;
    SendByte(pair.server);
    ASSERT_TRUE(halvic::platform::testing::WaitReady(pair.client, false));
    // Already there when the wait begins: no edge to catch, it still counts.
    EXPECT_EQ(flag.waitForOrReadable(pair.client, kLong), WakeCause::Readable);
    EXPECT_EQ(flag.waitForOrReadable(pair.client, kLong), WakeCause::Readable)
        << "unread input keeps ending the wait";
    std::uint8_t byte = 0;
    ASSERT_EQ(pair.client.receive(&byte, 1).status, IoStatus::Ok);
    // Read: the next waits last their time, again and again, as a polling
    // loop's would.
    for (int round = 0; round < 3; ++round) {
        const auto began = Clock::now();
        EXPECT_EQ(flag.waitForOrReadable(pair.client, std::chrono::milliseconds(3)),
                  WakeCause::TimedOut)
            << "round " << round;
        EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(3)) << "round " << round;
    }
}

TEST(WakeFlagSocketWait, RaisedFlagEndsEveryWaitUntilLowered) {
    Pair pair;
    WakeFlag flag;
    flag.raise();
    EXPECT_EQ(flag.waitForOrReadable(pair.client, kLong), WakeCause::Raised);
    EXPECT_EQ(flag.waitForOrReadable(pair.client, kLong), WakeCause::Raised);
    flag.lower();
    // Lowered: what the raise left for the socket wait is gone too.
    EXPECT_EQ(flag.waitForOrReadable(pair.client, std::chrono::milliseconds(3)),
              WakeCause::TimedOut);
    SendByte(pair.server);
    EXPECT_EQ(flag.waitForOrReadable(pair.client, kLong), WakeCause::Readable);
    // Raised again after a lower: it ends the wait once more.
    flag.raise();
    EXPECT_EQ(flag.waitForOrReadable(pair.client, kLong), WakeCause::Raised);
}

}  // namespace
