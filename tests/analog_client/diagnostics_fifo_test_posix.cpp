// HALVIC_DIAGNOSTICS naming a FIFO, the way a binding reads the lines as they
// come: a reader that is not there yet, or one that never reads, must not
// stop the library; what could not be written is counted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "analog_test_server.h"
#include "halvic_library.h"
#include "text_search.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DiagnosticsFifoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.loaded()) << library.loadError();
        // Named for this process too: suites of two build trees may run at
        // once and share the temporary folder, and one's FIFO made in place
        // of the other's gives each the other's lines.
        path_ = ::testing::TempDir() + "halvic-fifo-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        unlink(path_.c_str());
        ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0) << errno;
        SetProcessEnvironment("HALVIC_DIAGNOSTICS", path_.c_str());
    }
    void TearDown() override {
        library.stop();
        SetProcessEnvironment("HALVIC_DIAGNOSTICS", nullptr);
        if (reader_ >= 0) close(reader_);
        unlink(path_.c_str());
    }

    void OpenReader() {
        reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader_, 0) << errno;
    }

    // Reads what the FIFO holds until `needle` has come or time is up.
    std::string ReadUntil(const std::string &needle, std::chrono::seconds limit) {
        const Clock::time_point end = Clock::now() + limit;
        while (text_.find(needle) == std::string::npos && Clock::now() < end) {
            char buffer[4096];
            const ssize_t got = read(reader_, buffer, sizeof buffer);
            if (got > 0) {
                text_.append(buffer, static_cast<std::size_t>(got));
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return text_;
    }

    // A run to a first report, values of its own.
    bool StartAndRead() {
        library.setup(server.address());
        library.start();
        return SendUntilRead(library, server, {42, 2, 3, 4, 5, 6, 7}, 10s, 100ms);
    }

    AnalogTestServer server{"iOS0"};
    HalvicLibrary library;
    std::string path_;
    int reader_ = -1;
    std::string text_;
};

TEST_F(DiagnosticsFifoTest, AReaderThatComesLaterGetsTheCountOfWhatItMissed) {
    ASSERT_TRUE(StartAndRead());
    // Nobody has read so far: the start line, "connected" and "first
    // report" were dropped. A reader arrives, then the connection drops.
    std::this_thread::sleep_for(200ms);
    OpenReader();
    server.dropClients();
    const std::string text = ReadUntil("vrpn: connected to", 10s);
    EXPECT_NE(text.find("the server closed the connection; reconnecting (3 earlier lines dropped, "
                        "the diagnostics output would not take them)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("vrpn: connected to device \"iOS0\""), std::string::npos) << text;
}

TEST_F(DiagnosticsFifoTest, AReaderThatNeverReadsStopsNothing) {
    OpenReader();
    // Filled to the brim before the start, as by a reader that stopped.
    const int filler = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0) << errno;
    const std::string block(4096, 'x');
    std::size_t filled = 0;
    for (ssize_t n; (n = write(filler, block.data(), block.size())) > 0;) filled += n;
    while (write(filler, "x", 1) == 1) ++filled;
    close(filler);

    ASSERT_TRUE(StartAndRead());
    std::this_thread::sleep_for(200ms);
    library.stop();
    library.start();  // a second run finds the same FIFO still full
    ASSERT_TRUE(server.waitForClients(1, 10s));

    // Room again: the next line says how many found none.
    ReadUntil(std::string(1, 'x'), 1s);
    while (text_.size() < filled) ReadUntil("never there", 1s);
    text_.erase(0, filled);
    server.dropClients();
    const std::string text = ReadUntil("vrpn: connected to", 10s);
    EXPECT_NE(text.find(" earlier lines dropped, the diagnostics output would not take them)\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace halvic::testing
