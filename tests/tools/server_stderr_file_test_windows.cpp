// halvic-server with its standard error on a disk file, which Windows may
// keep waiting (a share whose server went away): the lines go through the
// writer of the platform layer, in the program itself rather than a
// library. Every malformed datagram is worth a line; the reports must flow
// meanwhile, the program must end by itself at --seconds (its writer ended
// at the exit without waiting for a loader lock or a pool that is gone),
// and the file must hold whole lines only, the last ones made before the
// exit included.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "text_search.h"
#include "tool_processes.h"

namespace halvic::testing {
namespace {

using Clock = std::chrono::steady_clock;


// halvic-server started with standard error on `errorsPath` and standard
// output on a pipe, which gives its port.
class ServerWithErrorsInAFile {
public:
    ServerWithErrorsInAFile(const std::string &errorsPath, const std::string &arguments) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        errors_ = CreateFileA(errorsPath.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE outputWrite = nullptr;
        if (errors_ == INVALID_HANDLE_VALUE || !CreatePipe(&output_, &outputWrite, &inherit, 0))
            return;
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outputWrite;
        startup.hStdError = errors_;
        std::string commandLine = "\"" + ServerPath() + "\" " + arguments;
        PROCESS_INFORMATION info{};
        if (CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &info)) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
        }
        CloseHandle(outputWrite);
        if (process_ == nullptr) return;
        // "halvic-server: serving NAME on 127.0.0.1:PORT\n"
        std::string line;
        char c;
        DWORD got = 0;
        while (line.find('\n') == std::string::npos && ReadFile(output_, &c, 1, &got, nullptr) &&
               got == 1) {
            line += c;
        }
        const std::size_t colon = line.rfind(':');
        if (line.find('\n') != std::string::npos && colon != std::string::npos)
            port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    }
    ~ServerWithErrorsInAFile() {
        if (process_ != nullptr) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
            CloseHandle(process_);
        }
        if (output_ != nullptr) CloseHandle(output_);
        if (errors_ != INVALID_HANDLE_VALUE) CloseHandle(errors_);
    }
    ServerWithErrorsInAFile(const ServerWithErrorsInAFile &) = delete;
    ServerWithErrorsInAFile &operator=(const ServerWithErrorsInAFile &) = delete;

    std::uint16_t port() const { return port_; }
    // The exit code, or -1 when the program has not ended within `limit`.
    long waitForExit(std::chrono::milliseconds limit) {
        if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<long>(code);
    }

private:
    HANDLE errors_ = INVALID_HANDLE_VALUE;
    HANDLE output_ = nullptr;
    HANDLE process_ = nullptr;
    std::uint16_t port_ = 0;
};

TEST(ServerStandardErrorInAFile, ReportsFlowAndTheFileGetsWholeLinesUpToTheExit) {
    const std::string path = ::testing::TempDir() + "halvic-server-errors-" +
                             std::to_string(GetCurrentProcessId()) + ".log";
    long exitCode = -1;
    {
        ServerWithErrorsInAFile server(path, "--sequence --rate 1000 --port 0 --seconds 4");
        ASSERT_NE(server.port(), 0) << "halvic-server did not start";
        RawPeer reader(server.port());
        ASSERT_TRUE(reader.handshake());
        // Each one is worth a line ("ignoring connect request ... "), more
        // than the limiter's 20 a second; they go on until the exit.
        std::atomic<bool> sending{true};
        std::thread attacker([&] {
            while (sending) {
                SendDatagram("127.0.0.1", server.port(), std::string("not a request") + '\0');
                std::this_thread::sleep_for(2ms);
            }
        });
        const ReportFlow flow = WatchReports(reader, 2s, 2s);
        exitCode = server.waitForExit(60s);
        sending = false;
        attacker.join();
        EXPECT_TRUE(flow.ok) << "reports stopped while standard error was a file";
        EXPECT_GT(flow.reports, 500u);
    }
    EXPECT_EQ(exitCode, 0) << "halvic-server did not end by itself (-1) or failed";
    const std::string text = ReadWholeFile(path);
    std::remove(path.c_str());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << text;
    const auto lines = Lines(text);
    for (const std::string &line : lines)
        EXPECT_EQ(line.rfind("halvic-server: ", 0), 0u) << line;
    EXPECT_GE(Occurrences(text, "TCP connection from 127.0.0.1:"), 1u) << text;
    // About 20 a second for the whole run, not just its first moments.
    EXPECT_GE(Occurrences(text, "ignoring connect request from"), 40u) << text;
}

}  // namespace
}  // namespace halvic::testing
