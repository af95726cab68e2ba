// The slow ones: the monitor keeps running across a server restart and across
// a server frozen with SIGSTOP, and reports resume by themselves.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tool_processes.h"

namespace halvic::testing {
namespace {

TEST(MonitorRecovery, ResumesAfterTheServerRestarts) {
    // The port is chosen here, outside the range connects take theirs from:
    // the monitor's own reconnects could otherwise take it while the server
    // is down (a connect to itself on loopback).
    const std::uint16_t port = PickFreePort();
    ASSERT_NE(port, 0);
    auto server = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--sequence", "--port", std::to_string(port)});
    ASSERT_EQ(server->port, port) << server->process->errors();
    ChildProcess monitor(MonitorPath(), {"iOS0@127.0.0.1:" + std::to_string(port), "--seconds",
                                         "30"});
    ASSERT_TRUE(WaitForLines(monitor, 10, 5s)) << monitor.errors();

    server->process->terminate();
    ASSERT_EQ(server->process->wait(5s), 0);
    std::this_thread::sleep_for(300ms);  // the monitor notices the drop
    const std::size_t before = LineCount(monitor.output());

    server = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--sequence", "--port", std::to_string(port)});
    ASSERT_EQ(server->port, port) << server->process->errors();
    EXPECT_TRUE(WaitForLines(monitor, before + 10, 6s)) << monitor.errors();
    // The restarted server counts from 1 again.
    const auto lines = CompleteLines(monitor.output());
    EXPECT_EQ(lines.back().rfind("7 ", 0), 0u);
    EXPECT_NE(monitor.errors().find("reconnecting"), std::string::npos) << monitor.errors();
    // The monitor's own account: lost, and back.
    EXPECT_NE(monitor.errors().find("halvic-monitor: connection lost ("), std::string::npos)
        << monitor.errors();
    EXPECT_NE(monitor.errors().find("halvic-monitor: connected again to device \"iOS0\" at 127.0.0.1:" +
                                    std::to_string(port)),
              std::string::npos)
        << monitor.errors();
}

TEST(MonitorRecovery, DetectsAFrozenServerAndReconnectsOnceItRuns) {
    ServerProcess server({"--sequence"});
    ASSERT_NE(server.port, 0);
    ChildProcess monitor(MonitorPath(), {"iOS0@tcp://127.0.0.1:" + std::to_string(server.port),
                                         "--seconds", "30"});
    ASSERT_TRUE(WaitForLines(monitor, 10, 5s)) << monitor.errors();

    server.process->stop();
    std::this_thread::sleep_for(7s);
    const std::string errorsWhileFrozen = monitor.errors();
    const std::size_t before = LineCount(monitor.output());
    server.process->resume();

    // No pong for about 5 s: the client gave up on the connection.
    EXPECT_NE(errorsWhileFrozen.find("reconnecting"), std::string::npos) << errorsWhileFrozen;
    EXPECT_TRUE(WaitForLines(monitor, before + 10, 6s)) << monitor.errors();
    EXPECT_EQ(server.process->wait(0ms), -1) << "the server runs on";
}

}  // namespace
}  // namespace halvic::testing
