// halvic-server's schedule at its edges, as a process: reports months or
// centuries apart, replay jumps past what the clock can count, and replay
// rows that all share one time.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process_cpu.h"
#include "tool_processes.h"
#include "vrpn_bytes.h"

namespace halvic::testing {
namespace {

// A file in the temporary folder, removed once the test is over (declare
// it before the server that streams it: Windows will not delete an open file).
struct TemporaryFile {
    explicit TemporaryFile(const std::string &contents) {
        path = std::filesystem::temp_directory_path() /
               ("halvic-schedule-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                ".csv");
        std::ofstream(path, std::ios::binary) << contents;
    }
    ~TemporaryFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    std::filesystem::path path;
};

// N of "stopped after N reports", or -1.
long long ReportsSent(const std::string &errors) {
    const std::string key = "stopped after ";
    const auto at = errors.rfind(key);
    return at == std::string::npos ? -1 : std::stoll(errors.substr(at + key.size()));
}

const char kNeverLine[] = "a century or more";

struct FarCase {
    std::string name;
    std::string file;  // a replay file, or empty
    std::vector<std::string> args;
    bool never;
};

void PrintTo(const FarCase &c, std::ostream *out) { *out << c.name; }

class FarOffReports : public ::testing::TestWithParam<FarCase> {};

TEST_P(FarOffReports, SendTheFirstThenWaitServingNewClients) {
    const FarCase &c = GetParam();
    TemporaryFile file(c.file);
    std::vector<std::string> args = c.args;
    if (!c.file.empty()) args.insert(args.begin(), {"--replay", file.path.string()});
    args.insert(args.end(), {"--seconds", "1.5"});
    const auto started = std::chrono::steady_clock::now();
    ServerProcess server(args);
    ASSERT_NE(server.port, 0) << server.process->errors();
    // While it waits, a new client still gets the current values at once.
    EXPECT_EQ(CurrentValue(server.port), 7);
    // Mostly asleep: a wait the poll time-out could not hold
    // used to turn into a busy loop, a core at 100 %.
    std::this_thread::sleep_for(1s);
    const double cpu = ProcessCpuSeconds(server.process->pid());
    const std::chrono::duration<double> lived = std::chrono::steady_clock::now() - started;
    if (cpu >= 0) {
        EXPECT_LT(cpu, 0.7 * lived.count()) << "a busy wait";
    }
    EXPECT_EQ(server.process->wait(10s), 0) << server.process->errors();
    const std::string errors = server.process->errors();
    // One report, then a wait: neither a spin nor a flood of reports.
    EXPECT_EQ(ReportsSent(errors), 1) << errors;
    EXPECT_EQ(errors.find(kNeverLine) != std::string::npos, c.never) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FarOffReports,
    ::testing::Values(
        // 29 days: past the 24.9 days a millisecond poll time-out can hold.
        FarCase{"Rate4e7", "", {"--constant", "7", "--rate", "4e-7"}, false},
        FarCase{"RateOncePerMillennia", "", {"--constant", "7", "--rate", "1e-11"}, true},
        // Past the 292 years a nanosecond clock can count.
        FarCase{"ReplayJump1e12", "time,channel_0\n0,7\n1e12,8\n", {}, true},
        FarCase{"ReplayJumpThreeMonths", "time,channel_0\n0,7\n7776000,8\n", {}, false}),
    [](const auto &info) { return info.param.name; });

// Replay rows closer than --rate's cap allows (100,000 a second), sent for
// a second of the server's own clock (--seconds).
struct DenseCase {
    std::string name;
    std::string (*time)(int row);  // the recorded time of row `row`
};

void PrintTo(const DenseCase &c, std::ostream *out) { *out << c.name; }

class DenseRows : public ::testing::TestWithParam<DenseCase> {};

TEST_P(DenseRows, GoOutInBurstsNotAFlood) {
    std::string csv = "time,channel_0\n";
    for (int row = 0; row < 100000; ++row)
        csv += GetParam().time(row) + "," + std::to_string(row) + "\n";
    TemporaryFile file(csv);
    ServerProcess server({"--replay", file.path.string(), "--seconds", "1"});
    ASSERT_NE(server.port, 0) << server.process->errors();
    RawPeer peer(server.port);
    ASSERT_TRUE(peer.handshake());
    // The rows come in file order, whatever the bursts.
    ReceivedMessage report;
    ASSERT_TRUE(peer.readUntilType(kAnalogTypeId, report, 2s));
    double previous = ReportValues(report).at(0);
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(peer.readUntilType(kAnalogTypeId, report, 2s));
        const double value = ReportValues(report).at(0);
        EXPECT_TRUE(value == previous + 1 || value == 0) << previous << " then " << value;
        previous = value;
    }
    EXPECT_EQ(server.process->wait(10s), 0);
    // At most 100 rows a millisecond: about 100000 in the second, where
    // nothing but the pass's own speed used to hold it back (millions).
    const long long sent = ReportsSent(server.process->errors());
    EXPECT_GT(sent, 300) << server.process->errors();
    EXPECT_LE(sent, 110000) << server.process->errors();
}

INSTANTIATE_TEST_SUITE_P(
    Table, DenseRows,
    ::testing::Values(DenseCase{"EqualTimes", [](int) { return std::string("5"); }},
                      // Their own times, yet six hundred a millisecond
                      // without the cap.
                      DenseCase{"OneNanosecondApart",
                                [](int row) {
                                    char text[32];
                                    std::snprintf(text, sizeof text, "%.9f", row * 1e-9);
                                    return std::string(text);
                                }}),
    [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace halvic::testing
