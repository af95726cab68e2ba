// The slow ones: the monitor keeps running across a server restart and across
// a server frozen with SIGSTOP, and reports resume by themselves.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tcp_relay.h"
#include "tool_processes.h"

namespace halvic::testing {
namespace {

TEST(MonitorRecovery, ResumesAfterTheServerRestarts) {
    // The monitor is given the relay's port, held for the whole test; each
    // server takes a fresh port of its own, as the one the first server gave
    // up could be taken by anyone before the second binds it. The monitor
    // sends nothing by UDP, so the relay's TCP is all it needs.
    TcpRelay relay;
    const std::uint16_t port = relay.port();
    auto server = std::make_unique<ServerProcess>(std::vector<std::string>{"--sequence"});
    ASSERT_NE(server->port, 0) << server->process->errors();
    relay.setUpstream(server->port);
    ChildProcess monitor(MonitorPath(), {"iOS0@127.0.0.1:" + std::to_string(port), "--seconds",
                                         "30"});
    ASSERT_TRUE(WaitForLines(monitor, 10, 5s)) << monitor.errors();

    // While no server runs, the monitor's reconnects are reset at once, as
    // they are refused by a port nobody listens on.
    relay.setUpstream(0);
    server->process->terminate();
    ASSERT_EQ(server->process->wait(5s), 0);
    // The monitor has noticed the drop: every line of the first server is
    // written by then.
    ASSERT_TRUE(monitor.waitForErrors("halvic-monitor: connection lost (", 10s)) << monitor.errors();
    const std::size_t before = LineCount(monitor.output());

    server = std::make_unique<ServerProcess>(std::vector<std::string>{"--sequence"});
    ASSERT_NE(server->port, 0) << server->process->errors();
    relay.setUpstream(server->port);
    // Within a retry round or two; generous, as the wait ends with the event.
    EXPECT_TRUE(WaitForLines(monitor, before + 10, 20s)) << monitor.errors();
    // The restarted server counts from 1 again.
    const auto lines = CompleteLines(monitor.output());
    EXPECT_EQ(lines.back().rfind("7 ", 0), 0u);
    // The monitor's own account: lost, and back. Said before the reports on
    // the other stream, whose lines may reach the test first.
    EXPECT_TRUE(monitor.waitForErrors(
        "halvic-monitor: connected again to device \"iOS0\" at 127.0.0.1:" + std::to_string(port), 10s))
        << monitor.errors();
    EXPECT_NE(monitor.errors().find("reconnecting"), std::string::npos) << monitor.errors();
    EXPECT_NE(monitor.errors().find("halvic-monitor: connection lost ("), std::string::npos)
        << monitor.errors();
}

TEST(MonitorRecovery, DetectsAFrozenServerAndReconnectsOnceItRuns) {
    ServerProcess server({"--sequence"});
    ASSERT_NE(server.port, 0);
    ChildProcess monitor(MonitorPath(), {"iOS0@tcp://127.0.0.1:" + std::to_string(server.port),
                                         "--seconds", "30"});
    ASSERT_TRUE(WaitForLines(monitor, 10, 5s)) << monitor.errors();

    server.process->stop();
    // No pong for about 5 s: the client gives up on the connection while the
    // server is still frozen. (How long it waits is the session's own test,
    // on a clock that test moves; here the wait ends with the line.)
    const bool gaveUpWhileFrozen = monitor.waitForErrors("reconnecting", 20s);
    const std::string errorsWhileFrozen = monitor.errors();
    const std::size_t before = LineCount(monitor.output());
    server.process->resume();

    EXPECT_TRUE(gaveUpWhileFrozen) << errorsWhileFrozen;
    EXPECT_NE(errorsWhileFrozen.find("reconnecting"), std::string::npos) << errorsWhileFrozen;
    EXPECT_TRUE(WaitForLines(monitor, before + 10, 20s)) << monitor.errors();
    EXPECT_EQ(server.process->wait(0ms), -1) << "the server runs on";
}

}  // namespace
}  // namespace halvic::testing
