// The library's writer for disk files and consoles held in the middle of a
// write, as a console in QuickEdit selection or a share whose server went
// away holds it. Wine offers neither, so the hold is the one thing every
// console line of the writer also waits for: stdio's lock on stdout, taken
// by a thread of the test while standard output is a character device (NUL,
// a console's kind). Starts and stops must go on meanwhile, the lines that
// found no room be counted, and an unload drain what is queued and be gone
// when FreeLibrary returns.
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "analog_test_server.h"
#include "halvic_library.h"
#include "text_search.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


// Standard output on NUL, a character device, for as long as it lives.
class StdoutOnNul {
public:
    StdoutOnNul() {
        std::fflush(stdout);
        const int nul = _open("NUL", _O_WRONLY | _O_BINARY);
        if (nul < 0) return;
        saved_ = _dup(1);
        _dup2(nul, 1);
        _close(nul);
    }
    ~StdoutOnNul() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        _dup2(saved_, 1);
        _close(saved_);
    }
    StdoutOnNul(const StdoutOnNul &) = delete;
    StdoutOnNul &operator=(const StdoutOnNul &) = delete;
    bool ready() const {
        return saved_ >= 0 && GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
    }

private:
    int saved_ = -1;
};

// The C run time's own lock functions for a stream: the import library's
// _lock_file stands in for run times that had none and may lock another
// lock than the one fwrite takes.
using StreamLockFn = void(__cdecl *)(FILE *);
StreamLockFn CrtStreamLock(const char *name) {
    return reinterpret_cast<StreamLockFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), name)));
}

// stdio's lock on stdout, held by a thread of its own until release().
// The functions are looked up first: GetProcAddress takes the loader lock,
// which an unload holds while it waits for the writer, which waits for
// this lock.
class StdoutLockHeld {
public:
    StdoutLockHeld()
        : lock_(CrtStreamLock("_lock_file")),
          unlock_(CrtStreamLock("_unlock_file")),
          thread_([this] {
              lock_(stdout);
              std::unique_lock<std::mutex> lock(mutex_);
              taken_ = true;
              changed_.notify_all();
              changed_.wait(lock, [this] { return released_; });
              unlock_(stdout);
          }) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return taken_; });
    }
    ~StdoutLockHeld() {
        release();
        thread_.join();
    }
    StdoutLockHeld(const StdoutLockHeld &) = delete;
    StdoutLockHeld &operator=(const StdoutLockHeld &) = delete;

    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    StreamLockFn lock_;
    StreamLockFn unlock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool taken_ = false;
    bool released_ = false;
    std::thread thread_;
};

// Runs `calls` on a thread of their own: true when they returned within
// `limit`. Otherwise the hold is let go so that they can end, and the test
// says so instead of hanging; nothing here writes to standard output while
// its lock is held.
bool ReturnWithin(const std::function<void()> &calls, StdoutLockHeld &hold,
                  std::chrono::seconds limit) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread caller([&] {
        calls();
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_all();
    });
    bool inTime;
    {
        std::unique_lock<std::mutex> lock(mutex);
        inTime = done.wait_for(lock, limit, [&] { return finished; });
    }
    if (!inTime) hold.release();
    caller.join();
    return inTime;
}

class HeldWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = ::testing::TempDir() + "halvic-held-" + std::to_string(GetCurrentProcessId()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        std::remove(path_.c_str());
        SetProcessEnvironment("HALVIC_DIAGNOSTICS", nullptr);
        library_ = std::make_unique<HalvicLibrary>();
    }
    void TearDown() override {
        library_.reset();
        SetProcessEnvironment("HALVIC_DIAGNOSTICS", nullptr);
        std::remove(path_.c_str());
    }

    // Holds the writer: the start line of a run with the lines on standard
    // error goes to the console-like NUL through stdio, whose lock the
    // test holds. Then the lines go to the file, behind the held one, and
    // `runs` starts towards a port nobody listens on each make theirs.
    void StartAndStopWhileHeld(int runs) {
        library_->setup("iOS0@127.0.0.1:" + std::to_string(closed_));
        library_->start();
        library_->stop();
        SetProcessEnvironment("HALVIC_DIAGNOSTICS", path_.c_str());
        for (int run = 0; run < runs; ++run) {
            library_->start();
            library_->stop();
        }
    }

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

    std::string path_;
    std::uint16_t closed_ = PickFreePort();
    AnalogTestServer server_{"iOS0"};
    std::unique_ptr<HalvicLibrary> library_;
};

TEST_F(HeldWriterTest, StartsAndStopsGoOnAndWhatDidNotFitIsCounted) {
    ASSERT_TRUE(library_->loaded()) << library_->loadError();
    ASSERT_NE(closed_, 0);
    constexpr int kRuns = 100;  // more than the writer's 64 lines of room
    bool returned = false;
    {
        StdoutOnNul nul;
        ASSERT_TRUE(nul.ready());
        StdoutLockHeld hold;
        returned = ReturnWithin([&] { StartAndStopWhileHeld(kRuns); }, hold, 30s);
    }
    EXPECT_TRUE(returned) << "a start or stop waited for the held writer";

    // Let go: a run that connects says how many lines found no room.
    library_->setup(server_.address());
    library_->start();
    const std::string text = WaitForLines("vrpn: connected to", 1);
    library_->stop();
    const std::string counted = " earlier lines dropped, the diagnostics output would not take them)";
    const std::size_t at = text.find(counted);
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t number = text.rfind('(', at);
    ASSERT_NE(number, std::string::npos) << text;
    const unsigned dropped = static_cast<unsigned>(std::stoul(text.substr(number + 1)));
    // Every held run's start line was either written once the writer was
    // let go or counted (with any line a run's polling thread made); the
    // connecting run wrote its own.
    const std::size_t written = Occurrences(text, kStartLine);
    EXPECT_GE(written, 2u) << text;
    EXPECT_GE(written - 1 + dropped, static_cast<std::size_t>(kRuns)) << text;
    EXPECT_LT(written, static_cast<std::size_t>(kRuns)) << "nothing was held: " << text;
    // Whole lines, each with its time stamp, in the order they were made.
    ASSERT_EQ(text.back(), '\n') << text;
    std::string previous;
    for (const std::string &line : Lines(text)) {
        ASSERT_TRUE(line.size() > 25 && line[24] == ' ') << line;
        const std::string stamp = line.substr(0, 24);
        EXPECT_GE(stamp, previous) << text;
        previous = stamp;
    }
}

TEST_F(HeldWriterTest, AnUnloadWritesWhatIsQueuedAndIsDoneWhenFreeLibraryReturns) {
    ASSERT_TRUE(library_->loaded()) << library_->loadError();
    ASSERT_NE(closed_, 0);
    // Few enough that they are all queued long before a held write would
    // be taken for a stall (which keeps the library loaded for good).
    constexpr int kRuns = 3;
    bool returned = false;
    bool unloaded = false;
    {
        StdoutOnNul nul;
        ASSERT_TRUE(nul.ready());
        StdoutLockHeld hold;
        returned = ReturnWithin(
            [&] {
                StartAndStopWhileHeld(kRuns);
                // The writer is let go just before the unload, which finds
                // the lines still queued or being written.
                hold.release();
                library_.reset();
                unloaded = GetModuleHandleA(HALVIC_LIBRARY_PATH) == nullptr;
            },
            hold, 30s);
    }
    ASSERT_TRUE(returned) << "a start, a stop or the unload waited for the held writer";
    EXPECT_TRUE(unloaded) << "the library was still loaded when FreeLibrary returned";
    // Written by the time FreeLibrary returned: no waiting here.
    const std::string text = ReadWholeFile(path_);
    EXPECT_EQ(Occurrences(text, kStartLine), static_cast<std::size_t>(kRuns)) << text;
    // Whole lines only, each with its time stamp.
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << text;
    for (const std::string &line : Lines(text))
        EXPECT_TRUE(line.size() > 25 && line[24] == ' ') << line;
}

}  // namespace
}  // namespace halvic::testing
