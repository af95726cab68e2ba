// Where the library's lines go, as HALVIC_DIAGNOSTICS says at each start, and
// the state lines that callers rely on: every connection is announced, also
// when connections follow each other within the rate limit's 10 s.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "analog_test_server.h"
#include "halvic_library.h"
#include "tcp_relay.h"
#include "platform/utc_text.h"
#include "text_search.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kVariable[] = "HALVIC_DIAGNOSTICS";


// Named for this process too: suites of two build trees may run at once and
// share the temporary folder.
std::string TempPath(const std::string &name) {
    static const std::string run = std::to_string(std::random_device{}());
    return ::testing::TempDir() + "halvic-" + name + "-" + run + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class DiagnosticsTest : public ::testing::Test {
protected:
    void TearDown() override { SetProcessEnvironment(kVariable, nullptr); }

    // One run to a first report with the variable as given; what the
    // library wrote to descriptors 1 and 2 ends up in `out` and `err`.
    void RunToFirstReport(const char *value, std::string &out, std::string &err) {
        SetProcessEnvironment(kVariable, value);
        library.setup(server.address());
        StderrCapture stderrCapture;
        {
            StdoutCapture stdoutCapture;
            library.start();
            const bool connected = server.waitForClients(1, 10s);
            const bool read = SendNewValuesUntilRead();
            // The first-report line follows the values by a moment.
            std::this_thread::sleep_for(200ms);
            library.stop();
            out = stdoutCapture.finish();
            EXPECT_TRUE(connected);
            EXPECT_TRUE(read);
        }
        err = stderrCapture.finish();
    }

    // New values until the library holds them: it keeps the last ones
    // across runs, and the server may still count an old connection.
    bool SendNewValuesUntilRead() { return SendNewValuesUntilRead(server); }
    bool SendNewValuesUntilRead(AnalogTestServer &to) {
        const std::vector<double> values = {static_cast<double>(++sent_), 2, 3, 4, 5, 6, 7};
        return SendUntilRead(library, to, values, 10s, 100ms);
    }

    AnalogTestServer server{"iOS0"};
    HalvicLibrary library;
    int sent_ = 0;
};

struct DestinationCase {
    const char *value;  // nullptr: unset
    bool startLineOnStdout;
    bool diagnosticsOnStdout;
    bool diagnosticsOnStderr;
};

TEST_F(DiagnosticsTest, EachValueSendsTheLinesWhereItSays) {
    ASSERT_TRUE(library.loaded()) << library.loadError();
    const DestinationCase cases[] = {
        {nullptr, true, false, true},
        {"", true, false, true},
        {"stderr", true, false, true},
        {"stdout", true, true, false},
        {"off", false, false, false},
    };
    for (const DestinationCase &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        std::string out, err;
        RunToFirstReport(c.value, out, err);
        EXPECT_EQ(out.rfind(kStartLine, 0) == 0, c.startLineOnStdout) << out;
        EXPECT_EQ(Occurrences(out, "vrpn: connected to device \"iOS0\""), c.diagnosticsOnStdout ? 1u : 0u) << out;
        EXPECT_EQ(Occurrences(out, "vrpn: first report from device \"iOS0\""), c.diagnosticsOnStdout ? 1u : 0u) << out;
        EXPECT_EQ(Occurrences(err, "vrpn: connected to device \"iOS0\""), c.diagnosticsOnStderr ? 1u : 0u) << err;
        EXPECT_EQ(Occurrences(err, ": 7 channels\n"), c.diagnosticsOnStderr ? 1u : 0u) << err;
        if (!c.diagnosticsOnStdout) {
            EXPECT_EQ(out.find("vrpn:"), std::string::npos) << out;
        }
        if (!c.diagnosticsOnStderr) {
            EXPECT_EQ(err, "");
        }
    }
}

// The words in any case, and an empty value, are never taken for a file
// name; nor is a relative path, which would name a file in whatever folder
// the host works in: it is refused with a line, and the lines go to
// standard error. Run in a folder of the test's own, which stays empty.
struct ValueCase {
    const char *value;
    bool startLineOnStdout;
    bool diagnosticsOnStdout;
    bool diagnosticsOnStderr;
    bool refusedAsRelative;  // the refusal: one line per 10 s, as every kind
};

TEST_F(DiagnosticsTest, WordsInAnyCaseAndRelativePathsWriteNoFileInTheWorkingFolder) {
    ASSERT_TRUE(library.loaded()) << library.loadError();
    const std::filesystem::path folder = TempPath("working-folder");
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const ValueCase cases[] = {
        {"", true, false, true, false},
        {"OFF", false, false, false, false},
        {"Off", false, false, false, false},
        {"STDERR", true, false, true, false},
        {"Stderr", true, false, true, false},
        {"STDOUT", true, true, false, false},
        {"StdOut", true, true, false, false},
        {"lines.log", true, false, true, true},
        {"./lines.log", true, false, true, false},
        {"C:lines.log", true, false, true, false},
    };
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.value + "\"");
        std::string out, err;
        RunToFirstReport(c.value, out, err);
        EXPECT_EQ(out.rfind(kStartLine, 0) == 0, c.startLineOnStdout) << out;
        EXPECT_EQ(Occurrences(out, "vrpn: connected to device \"iOS0\""), c.diagnosticsOnStdout ? 1u : 0u) << out;
        EXPECT_EQ(Occurrences(err, "vrpn: connected to device \"iOS0\""), c.diagnosticsOnStderr ? 1u : 0u) << err;
        const std::string refusal = std::string("vrpn: cannot write diagnostics to \"") + c.value +
                                    "\": not an absolute path; writing them to standard error\n";
        EXPECT_EQ(Occurrences(err, refusal), c.refusedAsRelative ? 1u : 0u) << err;
        if (!c.refusedAsRelative) {
            EXPECT_EQ(err.find("cannot write diagnostics"), std::string::npos) << err;
        }
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}

TEST_F(DiagnosticsTest, APathTakesEveryLineWithATimeStampAppended) {
    ASSERT_TRUE(library.loaded()) << library.loadError();
    const std::string path = TempPath("lines.log");
    std::remove(path.c_str());
    for (int run = 0; run < 2; ++run) {
        std::string out, err;
        RunToFirstReport(path.c_str(), out, err);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
    }
    const std::string text = ReadWholeFile(path);
    std::remove(path.c_str());
    // Two runs, appended: each line begins with its UTC time to the
    // millisecond, "2026-12-19T00:52:25.123Z ".
    std::vector<std::string> bodies;
    for (const std::string &line : Lines(text)) {
        ASSERT_GT(line.size(), 25u) << text;
        EXPECT_EQ(line[4], '-') << line;
        EXPECT_EQ(line[10], 'T') << line;
        EXPECT_EQ(line[19], '.') << line;
        EXPECT_EQ(line.substr(23, 2), "Z ") << line;
        bodies.push_back(line.substr(25));
    }
    ASSERT_EQ(bodies.size(), 6u) << text;
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(bodies[run * 3] + "\n", kStartLine) << text;
        EXPECT_EQ(bodies[run * 3 + 1].rfind("vrpn: connected to device \"iOS0\" at 127.0.0.1:", 0), 0u)
            << text;
        EXPECT_EQ(bodies[run * 3 + 2].rfind("vrpn: first report from device \"iOS0\" at ", 0), 0u)
            << text;
    }
}

// A file that holds lines already (an earlier run's, another program's)
// keeps them: the library's lines come after, each stamped with the time it
// was written, which lies between the clock readings either side of the run.
TEST_F(DiagnosticsTest, APathKeepsWhatTheFileHeldAndStampsEachLineWithItsTime) {
    ASSERT_TRUE(library.loaded()) << library.loadError();
    const std::string path = TempPath("kept.log");
    const std::string earlier = "a line from before\n";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << earlier;
    }
    using platform::UtcFraction;
    char before[platform::UtcTextLength(UtcFraction::Milliseconds) + 1];
    platform::FormatUtcText(std::chrono::system_clock::now(), UtcFraction::Milliseconds, before);
    std::string out, err;
    RunToFirstReport(path.c_str(), out, err);
    char after[platform::UtcTextLength(UtcFraction::Milliseconds) + 1];
    platform::FormatUtcText(std::chrono::system_clock::now(), UtcFraction::Milliseconds, after);
    // Written by the library's own thread a moment after each line.
    std::string text;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (Occurrences(text = ReadWholeFile(path), "vrpn: first report") == 0 &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(10ms);
    }
    std::remove(path.c_str());
    ASSERT_EQ(text.rfind(earlier, 0), 0u) << text;
    const std::vector<std::string> lines = Lines(text.substr(earlier.size()));
    ASSERT_EQ(lines.size(), 3u) << text;
    for (const std::string &line : lines) {
        // ISO 8601 text sorts as the times it names.
        const std::string stamp = line.substr(0, 24);
        EXPECT_LE(std::string(before), stamp) << line;
        EXPECT_LE(stamp, std::string(after)) << line;
        EXPECT_EQ(line[24], ' ') << line;
    }
}

TEST_F(DiagnosticsTest, APathThatCannotBeOpenedFallsBackToStandardErrorSayingSo) {
    ASSERT_TRUE(library.loaded()) << library.loadError();
    const std::string path = TempPath("no-such-folder") + "/lines.log";
    std::string out, err;
    RunToFirstReport(path.c_str(), out, err);
    EXPECT_EQ(out, kStartLine);
    EXPECT_EQ(Occurrences(err, "vrpn: cannot write diagnostics to \"" + path + "\": "), 1u) << err;
    EXPECT_EQ(Occurrences(err, "; writing them to standard error\n"), 1u) << err;
    EXPECT_EQ(Occurrences(err, "vrpn: connected to device \"iOS0\""), 1u) << err;
}

TEST_F(DiagnosticsTest, TheRefusedAddressIsExplained) {
    ASSERT_TRUE(library.loaded()) << library.loadError();
    library.setup("iOS0@file:x");
    StderrCapture stderrCapture;
    std::string out;
    {
        StdoutCapture stdoutCapture;
        library.start();
        library.stop();
        out = stdoutCapture.finish();
    }
    const std::string err = stderrCapture.finish();
    EXPECT_EQ(out, kCannotConnectLine);
    EXPECT_EQ(Occurrences(err, "vrpn: invalid device address 'iOS0@file:x': "), 1u) << err;
}

// The limit folds repeats of a retry loop; it must not hide that the device
// came back. A reconnection, a server killed and started again on its port,
// and a stop and start, all within 10 s.
TEST_F(DiagnosticsTest, EveryConnectionAndItsFirstReportAreAnnouncedWithinTheRateLimit) {
    ASSERT_TRUE(library.loaded()) << library.loadError();
    // The library is given the relay's port, held for the whole test; the
    // restarted server takes a fresh one, as a port given up between the two
    // servers could be taken by anyone.
    TcpRelay relay;
    auto restarted = std::make_unique<AnalogTestServer>("iOS0");
    relay.setUpstream(restarted->port());
    library.setup("iOS0@127.0.0.1:" + std::to_string(relay.port()));
    StderrCapture stderrCapture;
    auto connectAndReport = [&](int connection) {
        EXPECT_TRUE(restarted->waitForClients(1, 10s)) << "connection " << connection;
        EXPECT_TRUE(SendNewValuesUntilRead(*restarted)) << "connection " << connection;
    };
    library.start();
    connectAndReport(1);
    restarted->dropClients();
    connectAndReport(2);
    // The new server is up before the old one goes, so the reconnect finds
    // it as it would a server restarted on its port.
    auto next = std::make_unique<AnalogTestServer>("iOS0");
    relay.setUpstream(next->port());
    restarted = std::move(next);
    connectAndReport(3);
    library.stop();
    library.start();
    connectAndReport(4);
    std::this_thread::sleep_for(200ms);
    library.stop();
    const std::string err = stderrCapture.finish();
    EXPECT_EQ(Occurrences(err, "vrpn: connected to device \"iOS0\""), 4u) << err;
    EXPECT_EQ(Occurrences(err, "vrpn: first report from device \"iOS0\""), 4u) << err;
    EXPECT_EQ(Occurrences(err, "; reconnecting"), 2u) << err;
    EXPECT_EQ(err.find("suppressed"), std::string::npos) << err;
}

}  // namespace
}  // namespace halvic::testing
