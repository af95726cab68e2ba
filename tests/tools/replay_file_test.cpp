// Replay files: the formats read, the errors said, the pace kept.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"
#include "reports/replay_file.h"
#include "reports/report_source.h"
#include "server_core_helpers.h"
#include "vrpn_bytes.h"

namespace halvic::server {

namespace {

using test::Bits;
using test::FromBits;

class ReplayFileTest : public ::testing::Test {
protected:
    ReplayFileTest()
        : path(std::filesystem::temp_directory_path() /
               ("halvic-replay-core-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                ".csv")) {}
    ~ReplayFileTest() override { std::filesystem::remove(path); }
    void write(const std::string &text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    std::filesystem::path path;
};

struct ReplayCase {
    std::string name;
    std::string text;
    bool timed;
    std::vector<std::vector<double>> rows;  // time first when timed
    std::string error;                      // refused: the start of the reason after FILE:
};

class ReplayFormats : public ReplayFileTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(ReplayFormats, ReadsRowsOrSaysWhereItFailed) {
    const ReplayCase &c = GetParam();
    write(c.text);
    ReplaySummary summary;
    std::string error;
    const bool ok = CheckReplayFile(path.string(), summary, error);
    if (!c.error.empty()) {
        ASSERT_FALSE(ok);
        EXPECT_EQ(error.rfind(path.string() + c.error, 0), 0u) << error;
        return;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(summary.timed, c.timed);
    EXPECT_EQ(summary.rows, c.rows.size());

    // Twice through, as a replay that starts over reads it.
    ReplayFile file;
    ASSERT_TRUE(file.open(path.string(), error)) << error;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &expected : c.rows) {
            std::vector<double> values;
            double time = -1;
            ASSERT_EQ(file.next(values, time, error), ReplayFile::Next::Row) << error;
            if (c.timed) values.insert(values.begin(), time);
            ASSERT_EQ(values.size(), expected.size());
            for (std::size_t i = 0; i < values.size(); ++i)
                EXPECT_EQ(Bits(values[i]), Bits(expected[i])) << "row value " << i;
        }
        std::vector<double> values;
        double time;
        ASSERT_EQ(file.next(values, time, error), ReplayFile::Next::End);
        ASSERT_TRUE(file.rewind(error)) << error;
    }
}

void PrintTo(const ReplayCase &c, std::ostream *out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Table, ReplayFormats,
    ::testing::Values(
        ReplayCase{"plain", "# comment\n1,2,3\n\n-0, 0x1p-1074 ,nan\r\n4", false,
                   {{1, 2, 3}, {-0.0, 0x1p-1074, std::nan("")}, {4}}, ""},
        ReplayCase{"monitor csv", "time,channel_0,channel_1\n0,-0,0.1\n0.001,inf,-inf\n", true,
                   {{0, -0.0, 0.1}, {0.001, INFINITY, -INFINITY}}, ""},
        ReplayCase{"bom and crlf", "\xEF\xBB\xBFtime,channel_0\r\n0.5,1\r\n", true, {{0.5, 1}}, ""},
        ReplayCase{"bom plain", "\xEF\xBB\xBF" "7,8\n", false, {{7, 8}}, ""},
        ReplayCase{"wall clock", "time,wall_clock,channel_0,channel_1\n"
                                 "0,2026-12-19T01:02:03.000004Z,1,nan(0x5)\n"
                                 "0.5,2026-12-19T01:02:03.500004Z,2,snan(0x7)\n",
                   true, {{0, 1, FromBits(0x7ff8000000000005u)}, {0.5, 2, FromBits(0x7ff0000000000007u)}}, ""},
        ReplayCase{"channels without time", "channel_0,channel_1\n1,2\n", false, {{1, 2}}, ""},
        ReplayCase{"other header", "x,y\n1,2\n", false, {},
                   ":1: the header is not a recording's (time,channel_0,channel_1,...): column 1 is 'x'"},
        ReplayCase{"pandas index", ",time,channel_0\n0,0,1\n", false, {},
                   ":1: the header is not a recording's (time,channel_0,channel_1,...): column 1 is "
                   "empty, where time or channel_0 belongs (an index column"},
        ReplayCase{"channel skipped", "time,channel_0,channel_2\n0,1,2\n", false, {},
                   ":1: the header is not a recording's (time,channel_0,channel_1,...): column 3 is "
                   "'channel_2', where channel_1 belongs"},
        ReplayCase{"wall clock without time", "channel_0,wall_clock,channel_1\n1,2026-12-19T01:02:03Z,2\n",
                   false, {},
                   ":1: the header is not a recording's (time,channel_0,channel_1,...): column 2 is "
                   "'wall_clock', where channel_1 belongs"},
        ReplayCase{"wall clock missing", "time,wall_clock,channel_0\n0,1\n", true, {},
                   ":2: a time but no wall-clock time"},
        ReplayCase{"equal times", "time,channel_0\n1,1\n1,2\n1,3\n", true, {{1, 1}, {1, 2}, {1, 3}}, ""},
        ReplayCase{"header in capitals", "TIME,CHANNEL_0\n0.5,1\n", true, {{0.5, 1}}, ""},
        ReplayCase{"header in mixed case", "Time,Channel_0\n0,2\n", true, {{0, 2}}, ""},
        ReplayCase{"comments and blanks between timed rows",
                   "time,channel_0\n0,1\n# paused here\n\n   \n#\n0.5,2\n", true, {{0, 1}, {0.5, 2}}, ""},
        ReplayCase{"header only", "time,channel_0\n", true, {}, ": no rows"},
        ReplayCase{"time only", "time\n0\n", true, {}, ":1: the header names no channel_0"},
        ReplayCase{"empty", "", false, {}, ": no rows"},
        ReplayCase{"a typo is no header", "1,2,x\n3,4,5\n", false, {}, ":1: value 3"},
        ReplayCase{"bad later row", "1\n2\n3,,4\n", false, {}, ":3: value 2"},
        ReplayCase{"time goes back", "time,channel_0\n1,1\n0.5,2\n", true, {}, ":3: time goes back"},
        ReplayCase{"time without values", "time,channel_0\n1\n", true, {}, ":2: a time but no values"},
        ReplayCase{"time not finite", "time,channel_0\ninf,1\n", true, {}, ":2: time must be"},
        ReplayCase{"line too long", "1," + std::string(70000, ' ') + "2\n", false, {},
                   ":1: line longer"}));

// From the last row back to the first, a timed replay waits the file's
// mean interval, but at least a millisecond: a file of equal times would
// otherwise be sent as fast as the loop can go.
TEST_F(ReplayFileTest, TheWrapAroundWaitsTheMeanIntervalButAtLeastAMillisecond) {
    const struct {
        const char *text;
        double wrap;
    } cases[] = {{"time,channel_0\n0,1\n0.5,2\n1,3\n", 0.5}, {"time,channel_0\n1,1\n1,2\n", 0.001}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        Options options;
        options.mode = Mode::Replay;
        options.replayPath = path.string();
        std::string error;
        ASSERT_TRUE(CheckReplayFile(path.string(), options.replay, error)) << error;
        ReportSource source(ReportSettingsOf(options));
        ASSERT_TRUE(source.open(error)) << error;
        for (std::size_t row = 0; row < options.replay.rows; ++row) ASSERT_TRUE(source.next(error));
        ASSERT_TRUE(source.recordedPace());
        EXPECT_TRUE(source.atPassStart());
        EXPECT_DOUBLE_EQ(source.recordedInterval(), c.wrap);
    }
}

TEST_F(ReplayFileTest, AMissingFileIsAClearError) {
    ReplaySummary summary;
    std::string error;
    EXPECT_FALSE(CheckReplayFile((path / "missing.csv").string(), summary, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
}  // namespace halvic::server
