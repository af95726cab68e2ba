// halvic-server's loop asks for the finest timer slack the kernel gives
// (1 ns instead of the default 50 us), or reports leave late by that much:
// what prctl(PR_GET_TIMERSLACK) says on its main thread, read through /proc.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tool_processes.h"

namespace halvic::testing {
namespace {

long long TimerSlack(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/timerslack_ns");
    long long slack = -1;
    file >> slack;
    return slack;
}

TEST(ServerTimerSlack, TheServingLoopRunsWithTheFinestTimerSlack) {
    ServerProcess server({"--sequence", "--rate", "100"});
    const int pid = server.process->pid();
    long long slack = TimerSlack(pid);
    if (slack < 0) GTEST_SKIP() << "this kernel does not show a thread's timer slack";
    // Serving by now; the loop set it before its first wait.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (slack != 1 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(1ms);
        slack = TimerSlack(pid);
    }
    EXPECT_EQ(slack, 1);
}

}  // namespace
}  // namespace halvic::testing
