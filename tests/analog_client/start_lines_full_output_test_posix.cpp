// The start lines on a standard output that takes nothing, a pipe whose
// reader never reads (or a terminal paused with Ctrl-S): start and stop
// must return all the same, since the caller holds the start lock
// meanwhile, and the lines that could not be written are counted on
// standard error instead of lost without a word.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "analog_test_server.h"
#include "halvic_library.h"
#include "nonblocking_pipe.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Descriptor `stream` points at `target` while it lives, then back.
class Redirect {
public:
    Redirect(int stream, int target) : stream_(stream), saved_(dup(stream)) {
        dup2(target, stream);
    }
    ~Redirect() {
        dup2(saved_, stream_);
        close(saved_);
    }
    Redirect(const Redirect &) = delete;
    Redirect &operator=(const Redirect &) = delete;

private:
    int stream_;
    int saved_;
};

class StartLinesOnAFullPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library_.loaded()) << library_.loadError();
        SetProcessEnvironment("HALVIC_DIAGNOSTICS", nullptr);
        std::fflush(stdout);
        std::fflush(stderr);
        ASSERT_EQ(pipe(stdout_), 0);
        ASSERT_EQ(pipe(stderr_), 0);
        // Filled to the last byte, then left blocking, as a parent that
        // never reads leaves it.
        FillPipe(stdout_[1]);
        SetNonBlocking(stderr_[0], true);
    }
    void TearDown() override {
        for (int fd : {stdout_[0], stdout_[1], stderr_[0], stderr_[1]}) {
            if (fd >= 0) close(fd);
        }
    }

    // Runs `call` (a start or a stop) and says whether it returned in good
    // time. One that hangs is let go by emptying the pipe, so that the test
    // can end and say so.
    bool Returns(void (*call)()) {
        std::packaged_task<void()> task(call);
        std::future<void> done = task.get_future();
        std::thread thread(std::move(task));
        const bool returned = done.wait_for(20s) == std::future_status::ready;
        if (!returned) {
            SetNonBlocking(stdout_[0], true);
            char buffer[4096];
            while (done.wait_for(10ms) != std::future_status::ready) {
                while (read(stdout_[0], buffer, sizeof buffer) > 0) {
                }
            }
        }
        thread.join();
        return returned;
    }

    // What standard error has received, once `needle` is in it or time is up.
    std::string ErrorsOnce(const std::string &needle) {
        const Clock::time_point end = Clock::now() + 10s;
        while (errors_.find(needle) == std::string::npos && Clock::now() < end) {
            char buffer[4096];
            const ssize_t got = read(stderr_[0], buffer, sizeof buffer);
            if (got > 0) {
                errors_.append(buffer, static_cast<std::size_t>(got));
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return errors_;
    }

    HalvicLibrary library_;
    int stdout_[2] = {-1, -1};
    int stderr_[2] = {-1, -1};
    std::string errors_;
};

// Calls through the library's exports, in the form a thread can run.
HalvicLibrary *current = nullptr;
void Start() { current->start(); }
void Stop() { current->stop(); }

TEST_F(StartLinesOnAFullPipeTest, StartAndStopReturnAndTheDroppedLinesAreCounted) {
    current = &library_;
    AnalogTestServer server;
    bool returned[4] = {};
    bool connected = false;
    std::string errors;
    {
        // Until these end, anything the test prints would meet the full
        // pipe too: the checks come after.
        Redirect out(1, stdout_[1]);
        Redirect err(2, stderr_[1]);
        // A refused address, then one that connects: both start lines meet
        // the full pipe, and the count outlives the start in between.
        library_.setup("iOS0@file:replay");
        returned[0] = Returns(&Start);
        returned[1] = Returns(&Stop);
        library_.setup(server.address());
        returned[2] = Returns(&Start);
        connected = server.waitForClients(1, 10s);
        errors = ErrorsOnce("vrpn: connected to");
        returned[3] = Returns(&Stop);
    }
    EXPECT_TRUE(returned[0]) << "the start waited for standard output";
    EXPECT_TRUE(returned[1]) << "the stop waited";
    EXPECT_TRUE(returned[2]) << "the start waited for standard output";
    EXPECT_TRUE(returned[3]) << "the stop waited";
    EXPECT_TRUE(connected);
    EXPECT_NE(errors.find("vrpn: invalid device address"), std::string::npos) << errors;
    EXPECT_NE(errors.find("(2 earlier lines dropped, standard output was full)\n"),
              std::string::npos)
        << errors;
    // Nothing of either line reached the pipe, not even a part of one.
    SetNonBlocking(stdout_[0], true);
    std::string written;
    char buffer[4096];
    for (ssize_t got; (got = read(stdout_[0], buffer, sizeof buffer)) > 0;)
        written.append(buffer, static_cast<std::size_t>(got));
    EXPECT_EQ(written.find_first_not_of('x'), std::string::npos);
}

}  // namespace
}  // namespace halvic::testing
