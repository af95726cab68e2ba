// The live view: halvic-monitor --live on a real pseudo-terminal; and the
// memory of halvic-server replaying a large file. Linux only: openpty from
// <pty.h>, memory from /proc.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process_memory.h"
#include "tcp_relay.h"
#include "tool_processes.h"
#include "vrpn_bytes.h"

namespace halvic::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A program on the slave side of a pseudo-terminal, as its controlling
// terminal (so Ctrl+C typed on the master reaches it); a thread drains the
// master so the program never blocks on a full terminal.
class TerminalProcess {
public:
    TerminalProcess(const std::string &program, const std::vector<std::string> &args) {
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 30;
        int slave = -1;
        if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        tcgetattr(slave, &before_);
        // Through the build's launcher, so a cross build's emulator runs it.
        std::vector<std::string> argStrings = ProgramCommandLine(program, args);
        std::vector<char *> argv;
        for (auto &a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, STDIN_FILENO);
            dup2(slave, STDOUT_FILENO);
            dup2(slave, STDERR_FILENO);
            if (slave > STDERR_FILENO) close(slave);
            close(master_);
            execv(argv[0], argv.data());
            _exit(127);
        }
        slave_ = slave;  // kept open: the terminal outlives the program, as a real one does
        reader_ = std::thread([this] { drain(); });
    }
    ~TerminalProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }

    std::string output() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }
    // Waits until `text` appears at or after `from` in the output; returns
    // where it starts, or npos.
    std::size_t waitFor(const std::string &text, std::size_t from, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const std::size_t at = output().find(text, from);
            if (at != std::string::npos || Clock::now() >= deadline) return at;
            std::this_thread::sleep_for(10ms);
        }
    }
    void type(const std::string &keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // The exit status as a shell shows it (128 + signal), or -1 on time-out.
    int wait(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
        reaped_ = true;
        std::this_thread::sleep_for(100ms);  // the last bytes reach the reader
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    // Whether the terminal's settings are what they were before the program.
    bool settingsUnchanged() const {
        termios now{};
        tcgetattr(slave_, &now);
        return now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
               now.c_lflag == before_.c_lflag && now.c_cflag == before_.c_cflag &&
               std::memcmp(now.c_cc, before_.c_cc, sizeof now.c_cc) == 0;
    }

private:
    void drain() {
        while (!stop_) {
            pollfd entry{master_, POLLIN, 0};
            if (poll(&entry, 1, 20) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            output_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    termios before_{};
    std::thread reader_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string output_;
};

TEST(LiveView, DrawsShowsAReconnectAndGivesTheTerminalBack) {
    // The monitor is given the relay's port, held for the whole test; each
    // server takes a fresh one, as a port given up between the two could be
    // taken by anyone.
    TcpRelay relay;
    const std::uint16_t port = relay.port();
    auto server = std::make_unique<ServerProcess>(std::vector<std::string>{"--sequence"});
    ASSERT_NE(server->port, 0) << server->process->errors();
    relay.setUpstream(server->port);
    const std::string where = "127.0.0.1:" + std::to_string(port);
    TerminalProcess monitor(MonitorPath(), {"iOS0@" + where, "--live", "--seconds", "60"});

    // Alternate screen first, then frames with the state, the rate and a
    // row per channel, bars included.
    ASSERT_NE(monitor.waitFor("\x1b[?1049h", 0, 5s), std::string::npos) << monitor.output();
    std::size_t at = monitor.waitFor("connected to device \"iOS0\" at " + where, 0, 10s);
    ASSERT_NE(at, std::string::npos) << monitor.output();
    ASSERT_NE(monitor.waitFor("reports/s", at, 5s), std::string::npos);
    ASSERT_NE(monitor.waitFor("  6 ", at, 5s), std::string::npos) << "a row for channel 6";
    ASSERT_NE(monitor.waitFor("#]", at, 5s), std::string::npos) << "a full bar";

    // No server: the monitor's reconnects are reset at once, as a port
    // nobody listens on refuses them.
    relay.setUpstream(0);
    server->process->terminate();
    ASSERT_EQ(server->process->wait(5s), 0);
    at = monitor.waitFor("reconnecting to device \"iOS0\"", at, 10s);
    ASSERT_NE(at, std::string::npos) << monitor.output().substr(monitor.output().size() - 600);

    server = std::make_unique<ServerProcess>(std::vector<std::string>{"--sequence"});
    ASSERT_NE(server->port, 0) << server->process->errors();
    relay.setUpstream(server->port);
    at = monitor.waitFor("connected to device \"iOS0\" at " + where, at, 10s);
    EXPECT_NE(at, std::string::npos) << "back after the restart";

    // Ctrl+C: the terminal is handed back as it was, then the program ends
    // as an interrupted one does.
    monitor.type("\x03");
    EXPECT_EQ(monitor.wait(10s), 128 + SIGINT);
    const std::string leave = "\x1b[?25h\x1b[?1049l";
    // The reader may take the last bytes a while after the exit on a busy
    // machine; they are the end of the output once they are there.
    monitor.waitFor(leave, at, 10s);
    const std::string output = monitor.output();
    ASSERT_GE(output.size(), leave.size());
    EXPECT_EQ(output.substr(output.size() - leave.size()), leave);
    EXPECT_TRUE(monitor.settingsUnchanged());
}

// Replay streams its file: a server replaying 11 MB needs no more memory
// than one replaying three rows.
TEST(LargeReplay, MemoryDoesNotGrowWithTheFile) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("halvic-large-replay-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string small = (dir / "small.csv").string(), large = (dir / "large.csv").string();
    std::ofstream(small) << "time,channel_0,channel_1\n0,1,2\n0.001,3,4\n0.002,5,6\n";
    {
        std::ofstream out(large);
        out << "time,channel_0,channel_1,channel_2\n";
        char row[96];
        for (int i = 0; i < 300000; ++i) {
            const int n = std::snprintf(row, sizeof row, "%.6f,%d.125,-%d.5,0.%d\n", i * 0.0001, i,
                                        i, i % 997);
            out.write(row, n);
        }
    }
    const auto largeSize = std::filesystem::file_size(large);
    long peaks[2] = {0, 0};
    int i = 0;
    for (const std::string &path : {small, large}) {
        ServerProcess server({"--replay", path, "--rate", "20000"});
        ASSERT_NE(server.port, 0) << server.process->errors();
        if (MemoryKiB(server.process->pid(), "VmHWM") < 0) GTEST_SKIP() << "no /proc here";
        RawPeer peer(server.port);
        ASSERT_TRUE(peer.handshake());
        ASSERT_TRUE(WatchReports(peer, 500ms).ok);
        peaks[i++] = MemoryKiB(server.process->pid(), "VmHWM");
    }
    std::filesystem::remove_all(dir);
    std::printf("[ figure   ] file %llu bytes; peak memory %ld KiB (small file %ld KiB)\n",
                static_cast<unsigned long long>(largeSize), peaks[1], peaks[0]);
    EXPECT_LT(peaks[1] - peaks[0], 4 * 1024) << "KiB more for a " << largeSize << "-byte file";
}

// A FIFO cannot be read twice (once to check, then to stream), and opening
// one waits for a writer: it is refused at once instead of hanging silently.
TEST(ReplaySource, AFifoIsRefusedAtOnce) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("halvic-replay-fifo-" + std::to_string(getpid()));
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    ChildProcess server(ServerPath(), {"--replay", path.string(), "--port", "0"});
    const int status = server.wait(5s);
    std::filesystem::remove(path);
    EXPECT_EQ(status, 2) << "still waiting on the FIFO";
    EXPECT_NE(server.errors().find("not a regular file"), std::string::npos) << server.errors();
    EXPECT_EQ(server.output(), "");
}

}  // namespace
}  // namespace halvic::testing
