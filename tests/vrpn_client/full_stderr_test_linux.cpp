// Standard error that nobody reads: a parent that captures it and never
// reads (a common subprocess setup) leaves a full pipe, and a diagnostic
// written there must not stop the client. halvic-monitor runs with such a
// pipe as its standard error and must go on printing reports. A pipe whose
// reader has gone must not end a program either (by SIGPIPE): neither
// halvic-monitor nor a plain C caller of the library.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "analog_test_server.h"
#include "child_process.h"
#include "nonblocking_pipe.h"
#include "this_process.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t Lines(const std::string &text) {
    std::size_t n = 0;
    for (char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

class FullStderrTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        for (int fd : {out_[0], out_[1], err_[0], err_[1]})
            if (fd >= 0) close(fd);
    }

    // A pipe, or a socket (a service manager's journal stream), with no room.
    enum class Stderr { Full, FullSocket, ReaderGone };

    // Starts halvic-monitor with standard error a pipe that is already full.
    void StartMonitor(const std::string &address) {
        Start(HALVIC_MONITOR_PATH, {address}, Stderr::Full);
    }

    void Start(const std::string &program, const std::vector<std::string> &args, Stderr how) {
        ASSERT_EQ(pipe2(out_, O_CLOEXEC), 0);
        if (how == Stderr::FullSocket) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, err_), 0);
        } else {
            ASSERT_EQ(pipe2(err_, O_CLOEXEC), 0);
        }
        if (how == Stderr::ReaderGone) {
            close(err_[0]);
            err_[0] = -1;
        } else {
            // Filled through a non-blocking flag that is taken off again
            // before the child inherits the pipe: the child sees what a
            // parent that never reads would leave, a blocking pipe with no
            // room.
            const std::size_t filled = FillPipe(err_[1]);
            ASSERT_GT(filled, 0u);
            filler_ = filled;
        }

        // Built before fork: only async-signal-safe calls may follow it.
        std::vector<std::string> command = ProgramCommandLine(program, args);
        std::vector<char *> argv;
        for (std::string &word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            dup2(out_[1], 1);
            dup2(err_[1], 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out_[1]);
        out_[1] = -1;
        close(err_[1]);
        err_[1] = -1;
        SetNonBlocking(out_[0], true);
        if (err_[0] >= 0) SetNonBlocking(err_[0], true);
    }

    // The child's wait status once it has ended, or -1 after `timeout`.
    int WaitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    pid_t child_ = -1;
    int out_[2] = {-1, -1};
    int err_[2] = {-1, -1};
    std::size_t filler_ = 0;
};

TEST_F(FullStderrTest, ReportsFlowWhileStandardErrorIsFullAndTheDroppedLineIsCounted) {
    // The port outside the range connects take theirs from: once the server
    // is gone, the monitor's retries must be refused, not connect to themselves.
    auto server = std::make_unique<AnalogTestServer>("iOS0", PickFreePort());
    StartMonitor(server->address());
    ASSERT_GT(child_, 0);
    // Connecting writes "connected to ..." at once; a blocking write would
    // stop the monitor right there, before the first report.
    std::string output;
    const auto deadline = Clock::now() + 15s;
    double sent = 0;
    while (Lines(output) < 10 && Clock::now() < deadline) {
        if (server->clientCount() > 0) server->sendReport({sent++, 2, 3});
        ASSERT_TRUE(ReadSome(out_[0], output, 50ms)) << "monitor ended: " << output;
    }
    ASSERT_GE(Lines(output), 10u) << output;

    // Make room, then give the monitor something to say: the line that
    // gets through counts the one that was dropped.
    std::string errors;
    while (errors.size() < filler_) ASSERT_TRUE(ReadSome(err_[0], errors, 1000ms));
    errors.erase(0, filler_);
    server->dropClients();
    const auto saidBy = Clock::now() + 10s;
    while (errors.find("dropped") == std::string::npos && Clock::now() < saidBy)
        ASSERT_TRUE(ReadSome(err_[0], errors, 100ms));
    EXPECT_NE(errors.find("closed the connection"), std::string::npos) << errors;
    // "connected" and "first report" were the two that found no room.
    const std::size_t counted = errors.find("(2 earlier lines dropped, standard error was full)");
    ASSERT_NE(counted, std::string::npos) << errors;

    // The count was told: the lines after it carry none. With the server
    // gone the monitor's next round cannot connect, and says so.
    server.reset();
    const auto refusedBy = Clock::now() + 10s;
    while (errors.find("cannot connect", counted) == std::string::npos && Clock::now() < refusedBy)
        ASSERT_TRUE(ReadSome(err_[0], errors, 100ms));
    const std::string later = errors.substr(errors.find('\n', counted) + 1);
    EXPECT_NE(later.find("cannot connect"), std::string::npos) << errors;
    EXPECT_EQ(later.find("dropped"), std::string::npos) << later;
}

// The same with standard error a stream socket nobody reads: a socket is
// written with a send that never waits, as a pipe gets a write that never
// waits.
TEST_F(FullStderrTest, ReportsFlowWhileStandardErrorIsAFullSocket) {
    AnalogTestServer server("iOS0");
    Start(HALVIC_MONITOR_PATH, {server.address()}, Stderr::FullSocket);
    ASSERT_GT(child_, 0);
    std::string output;
    const auto deadline = Clock::now() + 15s;
    double sent = 0;
    while (Lines(output) < 10 && Clock::now() < deadline) {
        if (server.clientCount() > 0) server.sendReport({sent++, 2, 3});
        ASSERT_TRUE(ReadSome(out_[0], output, 50ms)) << "monitor ended: " << output;
    }
    EXPECT_GE(Lines(output), 10u) << output;
}

// Each program starts with standard error a pipe whose reader has closed
// it; the first diagnostic (connected, or cannot connect) is written there.
struct ReaderGoneCase {
    const char *name;
    const char *program;
    bool reports;  // needs reports to end: the C caller waits for one
};

void PrintTo(const ReaderGoneCase &c, std::ostream *out) { *out << c.name; }

class ReaderGoneTest : public FullStderrTest, public ::testing::WithParamInterface<ReaderGoneCase> {};

TEST_P(ReaderGoneTest, TheProgramEndsNormally) {
    AnalogTestServer server("iOS0");
    const ReaderGoneCase &c = GetParam();
    if (c.reports) {
        Start(c.program, {server.address(), "5"}, Stderr::ReaderGone);
    } else {
        Start(c.program, {server.address(), "--seconds", "1"}, Stderr::ReaderGone);
    }
    ASSERT_GT(child_, 0);
    int status = -1;
    const auto deadline = Clock::now() + 15s;
    std::string output;
    while (status == -1 && Clock::now() < deadline) {
        if (c.reports && server.clientCount() > 0) server.sendReport({5, 1, 2, 3, 4, 5, 6});
        ReadSome(out_[0], output, 20ms);
        status = WaitForExit(30ms);
    }
    ASSERT_NE(status, -1) << "still running; printed: " << output;
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
        // The monitor ran out of time (no report was sent), the caller got its value.
        EXPECT_EQ(WEXITSTATUS(status), c.reports ? 0 : 1) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ReaderGoneTest,
    ::testing::Values(ReaderGoneCase{"Monitor", HALVIC_MONITOR_PATH, false},
                      ReaderGoneCase{"CCaller", HALVIC_C_CALLER_PATH, true}),
    [](const ::testing::TestParamInfo<ReaderGoneCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvic::testing
