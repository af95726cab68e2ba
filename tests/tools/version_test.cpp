// The tools report the release they belong to, the one the library's header
// names, so a bug report can say which build it came from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halvic.h"
#include "tool_processes.h"

namespace halvic::testing {
namespace {

struct VersionCase {
    std::string program;
    std::string name;
    std::vector<std::string> args;
};

TEST(ToolVersion, PrintsNameAndReleaseOnStandardOutputAndExitsZero) {
    const VersionCase cases[] = {
        {ServerPath(), "halvic-server", {"--version"}},
        {MonitorPath(), "halvic-monitor", {"--version"}},
        // Asking for the version is not a usage error, whatever else is given.
        {ServerPath(), "halvic-server", {"--motion", "--port", "0", "--version"}},
        {MonitorPath(), "halvic-monitor", {"iOS0@localhost", "--version"}},
    };
    for (const auto &c : cases) {
        std::string command = c.name;
        for (const auto &arg : c.args) command += " " + arg;
        SCOPED_TRACE(command);
        ChildProcess process(c.program, c.args);
        EXPECT_EQ(process.wait(10s), 0);
        std::vector<std::string> lines = CompleteLines(process.output());
        ASSERT_EQ(lines.size(), 1u) << process.output();
        if (!lines[0].empty() && lines[0].back() == '\r') lines[0].pop_back();
        EXPECT_EQ(lines[0], c.name + " " + HALVIC_VERSION_STRING);
        EXPECT_EQ(process.errors(), "");
    }
}

}  // namespace
}  // namespace halvic::testing
