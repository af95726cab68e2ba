// HALVIC_DIAGNOSTICS naming a file on a filesystem that stops taking writes,
// as a network share does when its server goes away: here an image of the
// test's own, loop-mounted and frozen (FIFREEZE). Starts and stops must go
// on as before; the lines are written once the filesystem is back, and
// those the queue could not hold meanwhile are counted. Making and mounting
// the image needs root and mkfs.ext2; without them the test is skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "analog_test_server.h"
#include "child_process.h"
#include "halvic_library.h"
#include "text_search.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool RunShell(const std::string &script) {
    ChildProcess::Options options;
    options.hostProgram = true;
    ChildProcess shell("/bin/sh", {"-c", script}, options);
    return shell.wait(60s) == 0;
}


// A small ext2 image of this test's own, mounted in the temporary folder;
// thawed, unmounted and removed again whatever the test does.
class FreezableFilesystem {
public:
    FreezableFilesystem() {
        if (geteuid() != 0) {
            why_ = "mounting a filesystem to freeze needs root";
            return;
        }
        const std::string base =
            ::testing::TempDir() + "halvic-frozen-" + std::to_string(getpid());
        image_ = base + ".img";
        directory_ = base + ".d";
        if (!RunShell("command -v mkfs.ext2 >/dev/null")) {
            why_ = "mkfs.ext2 is not installed";
            return;
        }
        if (!RunShell("truncate -s 8M '" + image_ + "' && mkfs.ext2 -q -F '" + image_ +
                      "' && mkdir -p '" + directory_ + "' && mount -o loop '" + image_ + "' '" +
                      directory_ + "'")) {
            why_ = "this system would not loop-mount an image (no loop devices here?)";
            return;
        }
        mounted_ = true;
        root_ = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // An emulator (qemu-user) passes no FIFREEZE to the kernel: asked
        // once up front, so that such a system skips instead of failing.
        if (root_ >= 0 && ioctl(root_, FIFREEZE, 0) != 0) {
            why_ = std::string("this system cannot freeze a filesystem (FIFREEZE: ") +
                   std::strerror(errno) + ")";
            close(root_);
            root_ = -1;
        } else if (root_ >= 0) {
            ioctl(root_, FITHAW, 0);
        }
    }
    ~FreezableFilesystem() {
        thaw();
        if (root_ >= 0) close(root_);
        // Detached: the library may still hold its file open.
        if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
        if (!directory_.empty()) rmdir(directory_.c_str());
        if (!image_.empty()) std::remove(image_.c_str());
    }
    FreezableFilesystem(const FreezableFilesystem &) = delete;
    FreezableFilesystem &operator=(const FreezableFilesystem &) = delete;

    bool ready() const { return root_ >= 0; }
    const std::string &why() const { return why_; }
    const std::string &directory() const { return directory_; }

    bool freeze() {
        std::lock_guard<std::mutex> lock(mutex_);
        frozen_ = ioctl(root_, FIFREEZE, 0) == 0;
        return frozen_;
    }
    void thaw() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (frozen_) ioctl(root_, FITHAW, 0);
        frozen_ = false;
    }

private:
    std::string why_;
    std::string image_;
    std::string directory_;
    bool mounted_ = false;
    int root_ = -1;
    std::mutex mutex_;
    bool frozen_ = false;
};

// Thaws the filesystem after a generous time, so that a library that waits
// for it lets the test end and say so instead of hanging for good.
class ThawLater {
public:
    ThawLater(FreezableFilesystem &filesystem, std::chrono::seconds after)
        : thread_([this, &filesystem, after] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, after, [this] { return finished_; })) {
                  fired_ = true;
                  filesystem.thaw();
              }
          }) {}
    ~ThawLater() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    bool fired() const { return fired_; }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

class FrozenDiagnosticsFileTest : public ::testing::Test {
protected:
    void TearDown() override { SetProcessEnvironment("HALVIC_DIAGNOSTICS", nullptr); }

    // What the file holds once it has `count` lines containing `text`.
    std::string WaitForLines(const std::string &text, std::size_t count) {
        std::string lines;
        const auto limit = Clock::now() + 20s;
        while ((lines = ReadWholeFile(path_), Occurrences(lines, text) < count) &&
               Clock::now() < limit) {
            std::this_thread::sleep_for(20ms);
        }
        return lines;
    }

    FreezableFilesystem filesystem_;
    std::string path_;
    AnalogTestServer server_{"iOS0"};
    HalvicLibrary library_;  // unloaded first: it holds the file open
};

TEST_F(FrozenDiagnosticsFileTest, StartsAndStopsGoOnAndWhatDidNotFitIsCounted) {
    if (!filesystem_.ready()) GTEST_SKIP() << filesystem_.why();
    ASSERT_TRUE(library_.loaded()) << library_.loadError();
    path_ = filesystem_.directory() + "/lines.log";
    SetProcessEnvironment("HALVIC_DIAGNOSTICS", path_.c_str());

    // A first run opens the file while the filesystem still answers.
    library_.setup(server_.address());
    library_.start();
    ASSERT_EQ(Occurrences(WaitForLines("vrpn: connected to", 1), "vrpn: connected to"), 1u);
    library_.stop();

    // Runs towards a port nobody listens on: each start makes its line.
    const std::uint16_t closed = PickFreePort();
    ASSERT_NE(closed, 0);
    library_.setup("iOS0@127.0.0.1:" + std::to_string(closed));
    constexpr int kRuns = 100;
    ASSERT_TRUE(filesystem_.freeze());
    bool waited = false;
    Clock::duration took{};
    {
        ThawLater rescue(filesystem_, 60s);
        const auto before = Clock::now();
        for (int run = 0; run < kRuns; ++run) {
            library_.start();
            library_.stop();
        }
        took = Clock::now() - before;
        waited = rescue.fired();
    }
    filesystem_.thaw();
    std::printf("[ figure   ] %d starts and stops on a frozen filesystem = %lld ms\n", kRuns,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_FALSE(waited) << "a start or stop waited for the frozen filesystem";

    // Back: a run that connects says how many lines found no room.
    library_.setup(server_.address());
    library_.start();
    const std::string text = WaitForLines("vrpn: connected to", 2);
    library_.stop();
    const std::string counted = " earlier lines dropped, the diagnostics output would not take them)";
    const std::size_t at = text.find(counted);
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t number = text.rfind('(', at);
    ASSERT_NE(number, std::string::npos) << text;
    const unsigned dropped = static_cast<unsigned>(std::stoul(text.substr(number + 1)));
    // Every start line of the frozen runs was either written once the
    // filesystem was back or counted; the two other runs wrote theirs.
    const std::size_t written = Occurrences(text, kStartLine);
    EXPECT_GE(written, 2u + 1u) << text;
    EXPECT_GE(written - 2 + dropped, static_cast<std::size_t>(kRuns)) << text;
}

}  // namespace
}  // namespace halvic::testing
