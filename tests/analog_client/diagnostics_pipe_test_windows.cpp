// HALVIC_DIAGNOSTICS naming a Windows named pipe, as a host reads the lines
// as they come: the library connects as the pipe's client and never waits
// for it, also when the host does not read.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "analog_test_server.h"
#include "halvic_library.h"
#include "text_search.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;

class DiagnosticsPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.loaded()) << library.loadError();
        path_ = "\\\\.\\pipe\\halvic-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        library.stop();
        SetProcessEnvironment("HALVIC_DIAGNOSTICS", nullptr);
        stop_.store(true);
        if (reader_.joinable()) reader_.join();
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    }

    // `buffer` bytes of room in the pipe, advisory as Windows has it.
    void CreatePipe(DWORD buffer) {
        pipe_ = CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_INBOUND,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, buffer, buffer,
                                 0, nullptr);
        ASSERT_NE(pipe_, INVALID_HANDLE_VALUE) << GetLastError();
        SetProcessEnvironment("HALVIC_DIAGNOSTICS", path_.c_str());
    }

    // Reads what comes until told to stop; only what is there is read, so
    // the thread never sits in a read that the end of the test would have
    // to break.
    void ReadInBackground() {
        reader_ = std::thread([this] {
            while (!stop_.load()) {
                char buffer[4096];
                DWORD available = 0, got = 0;
                if (PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
                    ReadFile(pipe_, buffer, sizeof buffer < available ? sizeof buffer : available, &got,
                             nullptr) &&
                    got > 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    text_.append(buffer, got);
                } else {
                    std::this_thread::sleep_for(10ms);
                }
            }
        });
    }

    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

    bool StartAndRead(double marker) {
        library.setup(server.address());
        library.start();
        return SendUntilRead(library, server, {marker, 2, 3, 4, 5, 6, 7}, 10s, 100ms);
    }

    AnalogTestServer server{"iOS0"};
    HalvicLibrary library;
    std::string path_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string text_;
};

TEST_F(DiagnosticsPipeTest, AReaderGetsEveryLineAsItComes) {
    CreatePipe(4096);
    ReadInBackground();
    ASSERT_TRUE(StartAndRead(11));
    for (int i = 0; i < 300 && Text().find("first report") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    library.stop();
    const std::string text = Text();
    EXPECT_EQ(Occurrences(text, "Z " + kStartLine), 1u) << text;
    EXPECT_EQ(Occurrences(text, "Z vrpn: connected to device \"iOS0\""), 1u) << text;
    EXPECT_EQ(Occurrences(text, "Z vrpn: first report from device \"iOS0\""), 1u) << text;
}

TEST_F(DiagnosticsPipeTest, AHostThatNeverReadsStopsNothing) {
    CreatePipe(1);
    // Nobody reads: the library's writes find no room, or a little.
    ASSERT_TRUE(StartAndRead(12));
    library.stop();
    ASSERT_TRUE(StartAndRead(13));
}

}  // namespace
}  // namespace halvic::testing
