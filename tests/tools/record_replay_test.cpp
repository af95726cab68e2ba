// Record and replay: record with halvic-monitor --csv, play the file
// back with halvic-server --replay, bit for bit and at the recorded pace.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tool_processes.h"
#include "vrpn_bytes.h"

namespace halvic::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t Bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A scratch folder of its own per test, removed afterwards.
class RecordReplay : public ::testing::Test {
protected:
    RecordReplay()
        : dir(std::filesystem::temp_directory_path() /
              ("halvic-record-replay-" +
               std::to_string(Clock::now().time_since_epoch().count()))) {
        std::filesystem::create_directories(dir);
    }
    ~RecordReplay() override { std::filesystem::remove_all(dir); }

    std::string write(const std::string &name, const std::string &text) {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // The values of the next `n` reports a fresh client of `server` gets.
    static std::vector<std::vector<double>> Reports(const ServerProcess &server, int n) {
        RawPeer peer(server.port);
        std::vector<std::vector<double>> seen;
        if (!peer.handshake()) return seen;
        for (int i = 0; i < n; ++i) {
            ReceivedMessage report;
            if (!peer.readUntilType(kAnalogTypeId, report, 5s)) break;
            seen.push_back(ReportValues(report));
        }
        return seen;
    }

    std::filesystem::path dir;
};

// Values whose text needs all 17 digits, or none: they must survive the
// round trip through text exactly.
const std::string kAwkward =
    "-0,4.9406564584124654e-324,0.1,inf,-inf,0.30000000000000004,1.7976931348623157e308,"
    "-2.2250738585072014e-308";
const std::vector<double> kAwkwardValues = {
    -0.0, 0x1p-1074, 0.1, INFINITY, -INFINITY, 0.1 + 0.2, 1.7976931348623157e308, -0x1p-1022};

TEST_F(RecordReplay, ARecordingReplaysBitForBit) {
    std::string path;
    {
        ServerProcess source({"--constant", kAwkward});
        ChildProcess monitor(MonitorPath(), {"iOS0@127.0.0.1:" + std::to_string(source.port),
                                             "--csv", "--count", "20", "--seconds", "10"});
        ASSERT_EQ(monitor.wait(15s), 0) << monitor.errors();
        const auto lines = CompleteLines(monitor.output());
        ASSERT_EQ(lines.size(), 21u) << monitor.output();
        EXPECT_EQ(lines[0], "time,channel_0,channel_1,channel_2,channel_3,channel_4,channel_5,"
                            "channel_6,channel_7");
        EXPECT_EQ(lines[1].rfind("0.000000,", 0), 0u) << lines[1];
        double previous = 0;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const double time = std::strtod(lines[i].c_str(), nullptr);
            EXPECT_GE(time, previous) << lines[i];
            previous = time;
        }
        path = write("recording.csv", monitor.output());
    }
    ServerProcess replay({"--replay", path});
    ASSERT_NE(replay.port, 0) << replay.process->errors();
    const auto reports = Reports(replay, 30);  // across the start-over too
    ASSERT_EQ(reports.size(), 30u) << replay.process->errors();
    for (const auto &values : reports) {
        ASSERT_EQ(values.size(), kAwkwardValues.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(Bits(values[i]), Bits(kAwkwardValues[i])) << "channel " << i;
    }
}

// 128 values that text handles worst: NaNs of either sign, quiet and
// signalling, with payloads from the lowest bit to the highest; zeros,
// infinities, subnormals and the edges of the normal range. Each is spelled
// here as a user would write it.
struct SpecialValues {
    std::vector<std::uint64_t> bits;
    std::string text;
};

SpecialValues OneHundredTwentyEightSpecialValues() {
    SpecialValues values;
    const auto add = [&](std::uint64_t bits, const std::string &text) {
        values.bits.push_back(bits);
        values.text += (values.text.empty() ? "" : ",") + text;
    };
    char text[64];
    for (int i = 0; i < 32; ++i) {
        const std::uint64_t payload = (1ull << (i * 50 / 31)) | static_cast<std::uint64_t>(i);
        for (const bool negative : {false, true}) {
            const std::uint64_t sign = negative ? 0x8000000000000000u : 0;
            std::snprintf(text, sizeof text, "%snan(0x%llx)", negative ? "-" : "",
                          static_cast<unsigned long long>(payload));
            add(sign | 0x7ff8000000000000u | payload, text);
            std::snprintf(text, sizeof text, "%ssnan(0x%llx)", negative ? "-" : "",
                          static_cast<unsigned long long>(payload));
            add(sign | 0x7ff0000000000000u | payload, text);
        }
    }
    const struct {
        std::uint64_t bits;
        const char *text;
    } finite[] = {
        {0x0000000000000000u, "0"}, {0x0000000000000001u, "4.9406564584124654e-324"},
        {0x000fffffffffffffu, "2.2250738585072009e-308"},
        {0x0010000000000000u, "2.2250738585072014e-308"},
        {0x7fefffffffffffffu, "1.7976931348623157e308"}, {0x7ff0000000000000u, "inf"},
        {0x3fb999999999999au, "0.1"}, {0x3fd5555555555555u, "0.33333333333333331"},
    };
    for (int round = 0; round < 4; ++round) {
        for (const auto &f : finite) {
            for (const bool negative : {false, true}) {
                if (values.bits.size() == 128) break;
                add((negative ? 0x8000000000000000u : 0) | f.bits,
                    std::string(negative ? "-" : "") + f.text);
            }
        }
    }
    return values;
}

TEST_F(RecordReplay, EveryDoubleOfARecordingReplaysBitForBitNaNPayloadsIncluded) {
    const SpecialValues special = OneHundredTwentyEightSpecialValues();
    ASSERT_EQ(special.bits.size(), 128u);
    std::string path;
    {
        ServerProcess source({"--constant", special.text});
        ASSERT_NE(source.port, 0) << source.process->errors();
        ChildProcess monitor(MonitorPath(), {"iOS0@127.0.0.1:" + std::to_string(source.port),
                                             "--csv", "--count", "3", "--seconds", "20"});
        ASSERT_EQ(monitor.wait(30s), 0) << monitor.errors();
        path = write("special.csv", monitor.output());
    }
    ServerProcess replay({"--replay", path});
    ASSERT_NE(replay.port, 0) << replay.process->errors();
    const auto reports = Reports(replay, 4);  // across the start-over too
    ASSERT_EQ(reports.size(), 4u) << replay.process->errors();
    for (const auto &values : reports) {
        ASSERT_EQ(values.size(), 128u);
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(Bits(values[i]), special.bits[i]) << "channel " << i;
    }
}

// The wall-clock column: when each report arrived, in UTC; the replay skips
// it and keeps every value.
TEST_F(RecordReplay, AWallClockColumnIsWrittenAndReplayed) {
    const auto before = std::chrono::system_clock::now();
    std::string path;
    {
        ServerProcess source({"--constant", "1,nan(0x42),-0"});
        ChildProcess monitor(MonitorPath(), {"iOS0@127.0.0.1:" + std::to_string(source.port),
                                             "--csv", "--wall-clock", "--count", "3",
                                             "--seconds", "10"});
        ASSERT_EQ(monitor.wait(15s), 0) << monitor.errors();
        const auto lines = CompleteLines(monitor.output());
        ASSERT_EQ(lines.size(), 4u) << monitor.output();
        EXPECT_EQ(lines[0], "time,wall_clock,channel_0,channel_1,channel_2");
        // The UTC date, as the C library gives it, before and after.
        const auto utcDay = [](std::chrono::system_clock::time_point when) {
            const std::time_t t = std::chrono::system_clock::to_time_t(when);
            char day[16];
            std::strftime(day, sizeof day, "%Y-%m-%d", std::gmtime(&t));
            return std::string(day);
        };
        const std::string first = utcDay(before), last = utcDay(std::chrono::system_clock::now());
        for (std::size_t i = 1; i < lines.size(); ++i) {
            std::vector<std::string> fields;
            for (std::size_t start = 0;;) {
                const std::size_t comma = lines[i].find(',', start);
                fields.push_back(lines[i].substr(start, comma - start));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            ASSERT_EQ(fields.size(), 5u) << lines[i];
            const std::string &wall = fields[1];
            ASSERT_EQ(wall.size(), 27u) << wall;
            EXPECT_EQ(wall.substr(10, 1), "T");
            EXPECT_EQ(wall.substr(19, 1), ".");
            EXPECT_EQ(wall.back(), 'Z');
            EXPECT_TRUE(wall.compare(0, 10, first) == 0 || wall.compare(0, 10, last) == 0)
                << wall << " is not on " << first;
            EXPECT_EQ(fields[3], "nan(0x42)");
        }
        path = write("wall.csv", monitor.output());
    }
    ServerProcess replay({"--replay", path, "--wait-client"});
    const auto reports = Reports(replay, 1);
    ASSERT_EQ(reports.size(), 1u) << replay.process->errors();
    ASSERT_EQ(reports[0].size(), 3u);
    EXPECT_EQ(Bits(reports[0][0]), Bits(1.0));
    EXPECT_EQ(Bits(reports[0][1]), 0x7ff8000000000042u);
    EXPECT_EQ(Bits(reports[0][2]), Bits(-0.0));
}

TEST_F(RecordReplay, RecordedTimesSetThePaceUnlessARateIsGiven) {
    const std::string path =
        write("paced.csv", "time,channel_0\n0,1\n0.25,2\n0.5,3\n0.75,4\n");
    {
        ServerProcess replay({"--replay", path, "--wait-client"});
        // Before the connection, so surely before the first row is sent:
        // timed from when the first row was read instead, a reader late to
        // it (a loaded machine, an emulator) makes the server look early.
        const auto beforeFirstRow = Clock::now();
        RawPeer peer(replay.port);
        ASSERT_TRUE(peer.handshake());
        ReceivedMessage report;
        ASSERT_TRUE(peer.readUntilType(kAnalogTypeId, report, 5s));
        EXPECT_EQ(ReportValues(report), std::vector<double>{1});
        for (double expected : {2.0, 3.0, 4.0}) {
            ASSERT_TRUE(peer.readUntilType(kAnalogTypeId, report, 5s));
            EXPECT_EQ(ReportValues(report), std::vector<double>{expected});
        }
        // Three recorded intervals of 0.25 s; a server cannot be early (the
        // margin is for a wait that ends within its last millisecond).
        EXPECT_GE(Clock::now() - beforeFirstRow, 700ms);
    }
    ServerProcess fast({"--replay", path, "--rate", "1000"});
    RawPeer peer(fast.port);
    ASSERT_TRUE(peer.handshake());
    const ReportFlow flow = WatchReports(peer, 500ms);
    EXPECT_GT(flow.reports, 20u) << "--rate wins over the recorded times";
}

TEST_F(RecordReplay, WaitClientStartsEachPassWithAClient) {
    const std::string path = write("rows.csv", "1\n2\n3\n4\n5\n");
    ServerProcess replay({"--replay", path, "--wait-client", "--rate", "500"});
    std::this_thread::sleep_for(300ms);  // would be row 150 without --wait-client
    const auto reports = Reports(replay, 12);
    ASSERT_EQ(reports.size(), 12u);
    for (std::size_t i = 0; i < reports.size(); ++i)
        EXPECT_EQ(reports[i], std::vector<double>{static_cast<double>(i % 5 + 1)}) << i;
}

struct FileCase {
    std::string name;
    std::string text;
    int exitCode;            // 2: refused at start
    std::string mentions;    // in standard error when refused
    std::vector<double> first;
};

void PrintTo(const FileCase &c, std::ostream *out) { *out << c.name; }

class ReplayFiles : public RecordReplay, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ReplayFiles, PlayOrAreRefusedWithTheLine) {
    const FileCase &c = GetParam();
    const std::string path = write("case.csv", c.text);
    if (c.exitCode == 2) {
        ChildProcess server(ServerPath(), {"--replay", path, "--port", "0"});
        EXPECT_EQ(server.wait(10s), 2);
        EXPECT_NE(server.errors().find(c.mentions), std::string::npos) << server.errors();
        EXPECT_EQ(LineCount(server.errors()), 1u) << server.errors();
        return;
    }
    ServerProcess server({"--replay", path, "--wait-client"});
    const auto reports = Reports(server, 1);
    ASSERT_EQ(reports.size(), 1u) << server.process->errors();
    EXPECT_EQ(reports[0], c.first);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplayFiles,
    ::testing::Values(
        FileCase{"HeaderOnly", "time,channel_0,channel_1\n", 2, "no rows of values", {}},
        FileCase{"ByteOrderMark", "\xEF\xBB\xBF" "time,channel_0\n0,7.5\n", 0, "", {7.5}},
        FileCase{"ByteOrderMarkPlainRows", "\xEF\xBB\xBF" "1,2\n", 0, "", {1, 2}},
        FileCase{"BadRowFarIn", "1\n2\n3\n4,x\n", 2, ":4: value 2", {}},
        FileCase{"TimeGoesBack", "time,channel_0\n1,1\n0,2\n", 2, ":3: time goes back", {}},
        FileCase{"PandasIndexColumn", ",time,channel_0\n0,0,1\n", 2, ":1: the header is not a recording's", {}}));

}  // namespace
}  // namespace halvic::testing
