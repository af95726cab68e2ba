// halvic-server's standard error that cannot take a line: a pipe its parent
// never reads, and a terminal stopped with Ctrl-S. Every malformed datagram
// from outside makes the server say something; a write that waited there
// would stop it serving every client. Linux only: openpty from <pty.h>.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nonblocking_pipe.h"
#include "tool_processes.h"

namespace halvic::testing {
namespace {

using Clock = std::chrono::steady_clock;

enum class Blocked { FullPipe, StoppedTerminal };

void PrintTo(Blocked b, std::ostream *out) {
    *out << (b == Blocked::FullPipe ? "FullPipe" : "StoppedTerminal");
}

class ServerStandardError : public ::testing::TestWithParam<Blocked> {
protected:
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_[0], out_[1], errRead_, errWrite_})
            if (fd >= 0) close(fd);
    }

    // Starts halvic-server with standard error that takes nothing; returns
    // its port, or 0.
    std::uint16_t start() {
        if (pipe(out_) != 0) return 0;
        if (GetParam() == Blocked::FullPipe) {
            int err[2];
            if (pipe(err) != 0) return 0;
            errRead_ = err[0];
            errWrite_ = err[1];
            filler_ = FillPipe(errWrite_);
        } else {
            // Output stopped as by Ctrl-S: a terminal then takes no byte.
            if (openpty(&errRead_, &errWrite_, nullptr, nullptr, nullptr) != 0) return 0;
            if (tcflow(errWrite_, TCOOFF) != 0) return 0;
        }
        std::vector<std::string> command =
            ProgramCommandLine(ServerPath(), {"--sequence", "--rate", "1000", "--port", "0"});
        std::vector<char *> argv;
        for (std::string &word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out_[1], 1);
            dup2(errWrite_, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out_[1]);
        out_[1] = -1;
        SetNonBlocking(out_[0], true);
        SetNonBlocking(errRead_, true);
        std::string output;
        const auto deadline = Clock::now() + 20s;
        while (output.find('\n') == std::string::npos && Clock::now() < deadline)
            ReadSome(out_[0], output, 100ms);
        const std::size_t colon = output.rfind(':');
        if (output.find('\n') == std::string::npos || colon == std::string::npos) return 0;
        return static_cast<std::uint16_t>(std::stoi(output.substr(colon + 1)));
    }

    // Makes standard error take lines again; returns what it held.
    std::string release() {
        std::string errors;
        if (GetParam() == Blocked::StoppedTerminal) {
            tcflow(errWrite_, TCOON);
            ReadSome(errRead_, errors, 500ms);
            return errors;
        }
        const auto deadline = Clock::now() + 5s;
        while (errors.size() < filler_ && Clock::now() < deadline)
            ReadSome(errRead_, errors, 100ms);
        errors.erase(0, std::min(filler_, errors.size()));
        return errors;
    }

    pid_t pid_ = -1;
    int out_[2] = {-1, -1};
    int errRead_ = -1, errWrite_ = -1;
    std::size_t filler_ = 0;
};

TEST_P(ServerStandardError, MalformedDatagramsNeverStopTheReportsAndDroppedLinesAreCounted) {
    const std::uint16_t port = start();
    ASSERT_NE(port, 0) << "halvic-server did not start";
    RawPeer reader(port);
    ASSERT_TRUE(reader.handshake());

    // Each one is worth a line ("ignoring connect request ... Malformed"),
    // far more than the limiter's 20 a second.
    std::atomic<bool> sending{true};
    std::thread attacker([&] {
        while (sending) {
            SendDatagram("127.0.0.1", port, std::string("\x1b[2J not a request") + '\0');
            std::this_thread::sleep_for(2ms);
        }
    });
    const ReportFlow flow = WatchReports(reader, 3s, 2s);
    sending = false;
    attacker.join();
    EXPECT_TRUE(flow.ok) << "reports stopped while standard error was blocked";
    EXPECT_LT(flow.longestGap, 1000ms);
    EXPECT_GT(flow.reports, 1000u);

    // Once standard error takes lines again, the next line says how many
    // were lost meanwhile; nothing half-written comes before it.
    std::string errors = release();
    std::this_thread::sleep_for(1100ms);  // a fresh second for the limiter
    SendDatagram("127.0.0.1", port, std::string("again") + '\0');
    const auto deadline = Clock::now() + 5s;
    while (errors.find("standard error was full") == std::string::npos && Clock::now() < deadline)
        ReadSome(errRead_, errors, 100ms);
    EXPECT_NE(errors.find("earlier lines dropped, standard error was full)"), std::string::npos)
        << errors;
    EXPECT_EQ(errors.find('\x1b'), std::string::npos) << "a peer's bytes reached the terminal";
    EXPECT_EQ(errors.rfind("halvic-server: ", 0), 0u) << errors;
}

INSTANTIATE_TEST_SUITE_P(Blocked, ServerStandardError,
                         ::testing::Values(Blocked::FullPipe, Blocked::StoppedTerminal),
                         [](const auto &info) {
                             return info.param == Blocked::FullPipe ? "FullPipe"
                                                                    : "StoppedTerminal";
                         });

}  // namespace
}  // namespace halvic::testing
