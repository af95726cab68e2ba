// WriteStandardErrorNow with descriptor 2 pointed, for each case, at a pipe
// nobody reads, a pipe whose reader has gone, a socket whose peer has gone,
// and places that take the line. Whatever it meets, it returns at once,
// raises no SIGPIPE and leaves the shared file's flags as they were.
#include "platform/standard_error.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "nonblocking_pipe.h"

namespace {

using halvic::platform::WriteStandardErrorNow;
using halvic::testing::FillPipe;
using halvic::testing::SetNonBlocking;
using Clock = std::chrono::steady_clock;

// Descriptor 2 points at `target` while it lives, then back.
class StandardErrorRedirect {
public:
    explicit StandardErrorRedirect(int target) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(target, 2);
    }
    ~StandardErrorRedirect() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

bool SigpipeBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

bool SigpipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

struct Case {
    const char *name;
    bool taken;  // whether the line goes through
    // Makes the writing end (returned) and leaves in `reader` what reads it
    // (-1: nobody).
    std::function<int(int &reader)> make;
};

const Case kCases[] = {
    {"pipe with room", true,
     [](int &reader) {
         int fds[2];
         EXPECT_EQ(::pipe(fds), 0);
         reader = fds[0];
         return fds[1];
     }},
    {"full pipe nobody reads", false,
     [](int &reader) {
         int fds[2];
         EXPECT_EQ(::pipe(fds), 0);
         FillPipe(fds[1]);  // what a parent that never reads leaves
         reader = fds[0];
         return fds[1];
     }},
    {"pipe whose reader has gone", false,
     [](int &reader) {
         int fds[2];
         EXPECT_EQ(::pipe(fds), 0);
         ::close(fds[0]);
         reader = -1;
         return fds[1];
     }},
    {"socket whose peer has gone", false,
     [](int &reader) {
         int fds[2];
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
         ::close(fds[1]);
         reader = -1;
         return fds[0];
     }},
    {"socket with room", true,
     [](int &reader) {
         int fds[2];
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
         reader = fds[1];
         return fds[0];
     }},
};

TEST(StandardError, ReturnsAtOnceWithoutSigpipeAndLeavesTheSharedFlags) {
    // The default disposition ends the process on SIGPIPE: a write that
    // raised it would end this test before it could report.
    struct sigaction previous {};
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &fallback, &previous), 0);
    ASSERT_FALSE(SigpipeBlocked());

    const char line[] = "vrpn: a line for standard error\n";
    const std::size_t length = std::strlen(line);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        int reader = -1;
        const int writer = c.make(reader);
        const int flagsBefore = ::fcntl(writer, F_GETFL);
        bool written;
        Clock::duration took;
        {
            StandardErrorRedirect redirect(writer);
            const auto start = Clock::now();
            written = WriteStandardErrorNow(line, length);
            took = Clock::now() - start;
        }
        EXPECT_EQ(written, c.taken);
        EXPECT_LT(took, std::chrono::seconds(5));  // a wait would last for ever
        EXPECT_EQ(::fcntl(writer, F_GETFL), flagsBefore);
        EXPECT_FALSE(SigpipeBlocked());
        EXPECT_FALSE(SigpipePending());
        if (c.taken) {
            SetNonBlocking(reader, true);
            char buffer[256] = {};
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), line);
        }
        ::close(writer);
        if (reader >= 0) ::close(reader);
    }
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST(StandardError, AFileTakesEveryLineWhole) {
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::string line(3000, 'y');
    {
        StandardErrorRedirect redirect(::fileno(file));
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(WriteStandardErrorNow(line.data(), line.size()));
    }
    // Written by the layer's writer thread, which the caller does not wait for.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::lseek(::fileno(file), 0, SEEK_END) < static_cast<off_t>(3 * line.size()) &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(::lseek(::fileno(file), 0, SEEK_END), static_cast<off_t>(3 * line.size()));
    std::fclose(file);
}

}  // namespace
