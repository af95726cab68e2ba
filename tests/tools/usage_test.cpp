// Bad command lines of both tools: each is refused with exit status 2 and
// one line on standard error that names what is wrong, and nothing on
// standard output.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_processes.h"

namespace halvic::testing {
namespace {

using namespace std::chrono_literals;

enum class Program { server, monitor };

struct UsageCase {
    Program program;
    std::vector<std::string> args;
    std::string mentions;
};

void PrintTo(const UsageCase &c, std::ostream *out) {
    *out << (c.program == Program::server ? "halvic-server " : "halvic-monitor ");
    for (const auto &arg : c.args) *out << "'" << arg << "' ";
}

class ToolUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ToolUsage, BadCommandLinesGiveOneLineAndExitTwo) {
    const UsageCase &c = GetParam();
    ChildProcess process(c.program == Program::server ? ServerPath() : MonitorPath(), c.args);
    EXPECT_EQ(process.wait(5s), 2);
    const std::string errors = process.errors();
    EXPECT_EQ(LineCount(errors), 1u) << errors;
    EXPECT_NE(errors.find(c.mentions), std::string::npos) << errors;
    EXPECT_EQ(process.output(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolUsage,
    ::testing::Values(
        UsageCase{Program::server, {}, "mode"},
        UsageCase{Program::server, {"--motion", "--sequence"}, "only one"},
        UsageCase{Program::server, {"--constant", "1", "--constant", "2"}, "only one"},
        UsageCase{Program::server, {"--bogus", "--motion"}, "--bogus"},
        UsageCase{Program::server, {"--motion", "--port"}, "--port needs a value"},
        UsageCase{Program::server, {"--motion", "--port", "65536"}, "--port"},
        UsageCase{Program::server, {"--motion", "--port", "-1"}, "--port"},
        UsageCase{Program::server, {"--motion", "--rate", "0"}, "--rate"},
        UsageCase{Program::server, {"--motion", "--rate", "fast"}, "--rate"},
        UsageCase{Program::server, {"--motion", "--count", "0"}, "--count"},
        UsageCase{Program::server, {"--motion", "--count", "1.5"}, "--count"},
        UsageCase{Program::server, {"--motion", "--seconds", "-2"}, "--seconds"},
        UsageCase{Program::server, {"--motion", "--name", ""}, "--name"},
        UsageCase{Program::server, {"--motion", "--name", std::string(96, 'n')}, "--name"},
        UsageCase{Program::server, {"--constant", "1,two"}, "'two'"},
        UsageCase{Program::server, {"--constant", ""}, "--constant"},
        UsageCase{Program::server, {"--replay", "/nonexistent/rows.csv"}, "cannot open"},
        UsageCase{Program::server, {"--replay", "."}, "not a regular file"},
        UsageCase{Program::server, {"--motion", "--bind", "no.such.host.invalid"}, "--bind"},
        UsageCase{Program::monitor, {}, "ADDRESS"},
        UsageCase{Program::monitor, {"a@localhost", "b@localhost"}, "only one"},
        UsageCase{Program::monitor, {"iOS0@localhost", "--count"}, "--count"},
        UsageCase{Program::monitor, {"iOS0@localhost", "--count", "0"}, "--count"},
        UsageCase{Program::monitor, {"iOS0@localhost", "--count", "-3"}, "--count"},
        UsageCase{Program::monitor, {"iOS0@localhost", "--seconds", "soon"}, "--seconds"},
        UsageCase{Program::monitor, {"iOS0@localhost", "--verbose"}, "--verbose"},
        UsageCase{Program::monitor, {"iOS0@localhost", "--csv", "--live"}, "one of --csv"},
        // Flags that would do nothing together are refused, not ignored.
        UsageCase{Program::monitor, {"iOS0@localhost", "--csv", "--bits"}, "--bits goes with"},
        UsageCase{Program::monitor, {"iOS0@localhost", "--bits", "--live"}, "--bits goes with"},
        UsageCase{Program::monitor, {"iOS0@localhost", "--wall-clock"}, "--wall-clock adds"},
        // Standard output is a pipe here.
        UsageCase{Program::monitor, {"iOS0@localhost", "--live"}, "needs a terminal"},
        // Refused addresses carry the client layer's reason.
        UsageCase{Program::monitor, {"iOS0@x-vrsh://host/prog,a"}, "x-vrsh"},
        UsageCase{Program::monitor, {"iOS0@file:/tmp/log.vrpn"}, "iOS0@file:/tmp/log.vrpn"},
        UsageCase{Program::monitor, {"iOS0@localhost:0"}, "iOS0@localhost:0"},
        UsageCase{Program::monitor, {"justaname"}, "justaname"}));

}  // namespace
}  // namespace halvic::testing
