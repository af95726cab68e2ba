// Behaviour under POSIX signals: broken pipes and interrupted sleeps.
#include "platform/socket.h"
#include "platform/thread.h"
#include "socket_test_support.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

namespace {

using namespace halvic::platform;
using namespace halvic::platform::testing;
using Clock = std::chrono::steady_clock;

TEST(SocketSignals, SendingToAClosedPeerFailsWithoutSigpipe) {
    // The default disposition kills the process on SIGPIPE: if any send
    // raised it, this test would not survive to report.
    struct sigaction previous {};
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &fallback, &previous), 0);

    Pair pair;
    pair.server.close();
    IoStatus last = IoStatus::Ok;
    char block[4096] = {};
    auto deadline = Clock::now() + std::chrono::seconds(2);
    // The first sends may still be accepted; the RST that follows makes
    // later ones fail with a broken pipe.
    while (last != IoStatus::Error && Clock::now() < deadline) {
        last = pair.client.send(block, sizeof block).status;
        if (last != IoStatus::Error) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(last, IoStatus::Error);
    // Where the signal is held back around each send, the hold ends with it
    // and leaves no SIGPIPE waiting to be let through.
    sigset_t mask, pending;
    sigemptyset(&pending);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    // Nothing changed the process-wide setting behind our back.
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    sigaction(SIGPIPE, &previous, nullptr);
}

std::atomic<int> interruptions{0};
void CountInterruption(int) { interruptions.fetch_add(1); }

TEST(ThreadSignals, SleepSurvivesInterruptingSignals) {
    struct sigaction handler {};
    struct sigaction previous {};
    handler.sa_handler = &CountInterruption;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0;  // no SA_RESTART: nanosleep returns EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);

    pthread_t sleeper = pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        for (int i = 0; i < 5 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) pthread_kill(sleeper, SIGUSR1);
        }
    });
    auto start = Clock::now();
    SleepMilliseconds(120);
    auto slept = Clock::now() - start;
    done = true;
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GT(interruptions.load(), 0);
    EXPECT_GE(slept, std::chrono::milliseconds(120));
}

}  // namespace
