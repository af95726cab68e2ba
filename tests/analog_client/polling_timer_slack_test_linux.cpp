// The polling thread asks for the finest timer slack the kernel gives (1 ns
// instead of the default 50 us), or each of its 1 ms waits runs late and
// reports wait longer for the next pass. What prctl(PR_GET_TIMERSLACK) says
// on that thread, read from outside it through /proc.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "analog_test_server.h"
#include "halvic_library.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;

std::set<std::string> ThreadIds() {
    std::set<std::string> ids;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') ids.insert(entry->d_name);
        }
        closedir(tasks);
    }
    return ids;
}

long long TimerSlack(const std::string &thread) {
    // /proc/TID is there for every thread, though only leaders are listed.
    std::ifstream file("/proc/" + thread + "/timerslack_ns");
    long long slack = -1;
    file >> slack;
    return slack;
}

TEST(PollingThread, RunsWithTheFinestTimerSlack) {
    HalvicLibrary library;
    ASSERT_TRUE(library.loaded()) << library.loadError();
    AnalogTestServer server;
    // A numeric address: no lookup thread beside the polling thread.
    library.setup(server.address());
    const std::set<std::string> before = ThreadIds();
    const std::string ours = std::to_string(gettid());
    if (TimerSlack(ours) < 0) GTEST_SKIP() << "this kernel does not show a thread's timer slack";
    library.start();
    std::set<std::string> started;
    long long slack = -1;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // Until the new thread has set its slack, however late it gets to run.
    while (std::chrono::steady_clock::now() < limit) {
        started.clear();
        for (const std::string &id : ThreadIds()) {
            if (before.count(id) == 0) started.insert(id);
        }
        if (started.size() == 1 && (slack = TimerSlack(*started.begin())) == 1) break;
        std::this_thread::sleep_for(1ms);
    }
    library.stop();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(slack, 1);
    // The caller's own thread keeps what it had.
    EXPECT_NE(TimerSlack(ours), 1);
}

}  // namespace
}  // namespace halvic::testing
