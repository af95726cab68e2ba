/*
 * End-to-end tests of ChildProcess that run short shell scripts as real children. They cover the
 * streams, environment, exit codes, signals, waiting and destruction. Where a wait should finish
 * early, the elapsed time is checked against a bound well below the time-out or the child's own
 * sleep.
 */
#include "child_process.h"

#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using halvic::testing::ChildProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// /bin/sh belongs to the build machine, in a cross build too.
ChildProcess Shell(const std::string &script, ChildProcess::Options options = {}) {
    // Set last, so it holds whatever options the caller passed.
    options.hostProgram = true;
    return ChildProcess("/bin/sh", {"-c", script}, options);
}

TEST(ChildProcess, PipesAllThreeStreamsAndReportsTheExitCode) {
    ChildProcess child = Shell("read line; echo \"got $line\"; echo oops >&2; exit 3");
    child.writeStdin("hello\n");
    EXPECT_TRUE(child.waitForOutput("got hello", 2000ms)) << child.output();
    EXPECT_EQ(child.wait(2000ms), 3);
    EXPECT_EQ(child.output(), "got hello\n");
    EXPECT_EQ(child.errors(), "oops\n");
}

TEST(ChildProcess, HonoursEnvironmentAndWorkingDirectory) {
    ChildProcess::Options options;
    options.workingDirectory = "/";
    // HOME normally exists already, so this checks replacing a variable as well as adding one.
    options.extraEnv = {"HALVIC_CHILD_TEST=yes", "HOME=/nowhere"};
    ChildProcess child = Shell("echo \"$HALVIC_CHILD_TEST $HOME $(pwd)\"", options);
    EXPECT_EQ(child.wait(2000ms), 0);
    EXPECT_EQ(child.output(), "yes /nowhere /\n");
}

TEST(ChildProcess, MissingProgramThrows) {
    EXPECT_THROW(ChildProcess("/nonexistent/halvic-no-such-program", {}), std::runtime_error);
}

TEST(ChildProcess, SignalsEndTheChildAndShowAs128PlusSignal) {
    // With exec, sleep takes over the shell's process, so the signals reach it directly.
    ChildProcess child = Shell("exec sleep 30");
    EXPECT_EQ(child.wait(50ms), -1);  // still running
    child.stop();
    child.resume();
    child.terminate();
    // SIGTERM is 15, so 143 is expected.
    EXPECT_EQ(child.wait(2000ms), 128 + 15);
}

TEST(ChildProcess, WaitForOutputGivesUpOnceTheChildHasEnded) {
    ChildProcess child = Shell("echo something");
    auto start = Clock::now();
    EXPECT_FALSE(child.waitForOutput("never printed", 5000ms));
    // The stream's end must cut the 5000 ms wait short.
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(ChildProcess, WaitForErrorsWaitsForStandardErrorAlone) {
    // The error line comes after the output one, and later.
    ChildProcess child = Shell("echo first; sleep 0.3; echo 'said later' >&2; read line; exit 0");
    ASSERT_TRUE(child.waitForOutput("first\n", 5000ms));
    EXPECT_FALSE(child.waitForErrors("first", 50ms)) << "standard output is not looked at";
    EXPECT_TRUE(child.waitForErrors("said later\n", 5000ms)) << child.errors();
    // End of file lets the script's `read line` return, so that it gets to `exit 0`.
    child.closeStdin();
    EXPECT_EQ(child.wait(5000ms), 0);
    // Once the stream has ended, a text that never came is no reason to wait.
    const auto start = Clock::now();
    EXPECT_FALSE(child.waitForErrors("never said", 5000ms));
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(ChildProcess, WritingToAnExitedChildThrowsInsteadOfKillingUs) {
    ChildProcess child = Shell("exit 0");
    EXPECT_EQ(child.wait(2000ms), 0);
    // The child has been reaped and nobody reads the pipe, so a write fails and must surface as an
    // exception, not as a fatal SIGPIPE.
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i) child.writeStdin(std::string(65536, 'x'));
        },
        std::runtime_error);
}

TEST(ChildProcess, DestructorKillsARunningChildPromptly) {
    auto start = Clock::now();
    int pid;
    {
        // The inner scope makes the destructor run before the time is checked; it must not sit out
        // the 30 seconds.
        ChildProcess child = Shell("exec sleep 30");
        pid = child.pid();
        EXPECT_GT(pid, 0);
    }
    EXPECT_LT(Clock::now() - start, 2s);
}

}  // namespace
