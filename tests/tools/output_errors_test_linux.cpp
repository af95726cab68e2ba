// Lost output is a failure, never a success: halvic-monitor and
// halvic-server with a standard output that takes nothing (a full disk, a
// pipe whose reader has gone while SIGPIPE is ignored, a terminal that hung
// up) say so on standard error and end with their documented status.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "broken_output.h"
#include "tool_processes.h"

namespace halvic::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct OutputCase {
    const char *name;
    bool monitor;       // else halvic-server
    bool needsServer;   // ADDRESS in args becomes a live server's device
    std::vector<std::string> args;
    int exitCode;
};

void PrintTo(const OutputCase &c, std::ostream *out) { *out << c.name; }

class LostOutput
    : public ::testing::TestWithParam<std::tuple<OutputCase, BrokenOutput>> {};

TEST_P(LostOutput, IsSaidAndEndsWithTheDocumentedStatus) {
    const OutputCase &c = std::get<0>(GetParam());
    const BrokenOutput sink = std::get<1>(GetParam());
    std::unique_ptr<ServerProcess> server;
    std::vector<std::string> args = c.args;
    if (c.needsServer) {
        server = std::make_unique<ServerProcess>(std::vector<std::string>{"--sequence"});
        ASSERT_NE(server->port, 0);
        for (auto &arg : args)
            if (arg == "ADDRESS") arg = "iOS0@127.0.0.1:" + std::to_string(server->port);
    }
    if (sink == BrokenOutput::FailingClose && !CanFailCloseOfStandardOutput())
        GTEST_SKIP() << "no seccomp filter for this processor";
    const auto run = RunWithBrokenOutput(c.monitor ? MonitorPath() : ServerPath(), args, sink);
    if (sink == BrokenOutput::FailingClose && run.exitCode == kNoFilterHere)
        GTEST_SKIP() << "this system would not take the seccomp filter";
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
    const std::string why = sink == BrokenOutput::FullDevice   ? "No space left on device"
                            : sink == BrokenOutput::ClosedPipe ? "Broken pipe"
                                                               : "Input/output error";
    const std::string tool = c.monitor ? "halvic-monitor" : "halvic-server";
    EXPECT_NE(run.errors.find(tool + ": cannot write to standard output: " + why),
              std::string::npos)
        << run.errors;
}

const OutputCase kOutputCases[] = {
    {"MonitorLines", true, true, {"ADDRESS", "--count", "1000000", "--seconds", "20"}, 3},
    {"MonitorCsv", true, true, {"ADDRESS", "--csv", "--seconds", "20"}, 3},
    {"MonitorBits", true, true, {"ADDRESS", "--bits", "--count", "5", "--seconds", "20"}, 3},
    {"MonitorHelp", true, false, {"--help"}, 3},
    {"MonitorVersion", true, false, {"--version"}, 3},
    {"ServerServingLine", false, false, {"--constant", "1", "--port", "0"}, 1},
    {"ServerHelp", false, false, {"--help"}, 1},
    {"ServerVersion", false, false, {"--version"}, 1},
};

// Every write taken, the close refused: what ends by itself.
const OutputCase kClosingCases[] = {
    {"MonitorBits", true, true, {"ADDRESS", "--bits", "--count", "5", "--seconds", "20"}, 3},
    {"MonitorHelp", true, false, {"--help"}, 3},
    {"ServerServing", false, false, {"--constant", "1", "--port", "0", "--seconds", "1"}, 1},
    {"ServerVersion", false, false, {"--version"}, 1},
};

INSTANTIATE_TEST_SUITE_P(
    Closing, LostOutput,
    ::testing::Combine(::testing::ValuesIn(kClosingCases),
                       ::testing::Values(BrokenOutput::FailingClose)),
    [](const auto &info) { return std::string(std::get<0>(info.param).name) + "_FailingClose"; });

INSTANTIATE_TEST_SUITE_P(
    Table, LostOutput,
    ::testing::Combine(::testing::ValuesIn(kOutputCases),
                       ::testing::Values(BrokenOutput::FullDevice, BrokenOutput::ClosedPipe)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == BrokenOutput::FullDevice ? "_FullDevice"
                                                                    : "_ClosedPipe");
    });

// --live on a terminal that hangs up part-way (its window closed): the
// view's next frame fails, and the monitor ends instead of drawing on.
TEST(LostLiveOutput, ATerminalThatHangsUpEndsTheView) {
    ServerProcess server({"--sequence"});
    ASSERT_NE(server.port, 0);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> command = ProgramCommandLine(
        MonitorPath(), {"iOS0@127.0.0.1:" + std::to_string(server.port), "--live"});
    std::vector<char *> argv;
    for (auto &word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Not its controlling terminal: the hang-up shows as failing writes
        // rather than as SIGHUP.
        signal(SIGPIPE, SIG_IGN);
        dup2(slave, 1);
        dup2(err[1], 2);
        close(master);
        close(slave);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    close(err[1]);
    // A few frames arrive, then the terminal goes.
    std::string screen;
    const auto shown = Clock::now() + 10s;
    while (screen.find("reports/s") == std::string::npos && Clock::now() < shown) {
        pollfd entry{master, POLLIN, 0};
        if (poll(&entry, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) screen.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_NE(screen.find("reports/s"), std::string::npos) << screen;
    close(master);

    int status = 0;
    bool ended = false;
    const auto deadline = Clock::now() + 10s;
    while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::string errors;
    char buffer[4096];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        errors.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    ASSERT_TRUE(ended) << "the view went on drawing on a terminal that had gone";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << errors;
    EXPECT_NE(errors.find("halvic-monitor: cannot write to standard output"), std::string::npos)
        << errors;
}

}  // namespace
}  // namespace halvic::testing
