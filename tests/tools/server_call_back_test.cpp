// halvic-server against clients that come as stock VRPN clients do on the
// connect-request path, at their own pace (stock_like_client.h): a program
// that starts slowly, a connection that never pings, many clients of one
// host at once, reports by UDP. A stock server serves every one of them.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stock_like_client.h"
#include "tool_processes.h"

namespace halvic::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Services each client from its own first pass on, until `until` has
// passed since `started` or `done()`.
struct Paced {
    std::unique_ptr<StockLikeClient> client;
    std::chrono::milliseconds firstPass;
};
template <typename Done>
void ServiceAll(std::vector<Paced> &clients, Clock::time_point started,
                std::chrono::milliseconds until, Done done) {
    while (Clock::now() - started < until && !done()) {
        for (auto &c : clients)
            if (Clock::now() - started >= c.firstPass) c.client->service();
        std::this_thread::sleep_for(1ms);
    }
}
void ServiceAll(std::vector<Paced> &clients, Clock::time_point started,
                std::chrono::milliseconds until) {
    ServiceAll(clients, started, until, [] { return false; });
}

// A stock client asks for its call-back when it is built but takes it only
// in its first mainloop(), which a program may call seconds later; a
// message printer never pings at all. No time limit of the server's may
// cut either off: the late ones get every report from their first pass
// on, the silent one every report for ten seconds (three used to be all).
TEST(StockPace, LateFirstPassesAndAConnectionThatNeverPingsAreServed) {
    ServerProcess server({"--sequence", "--rate", "100"});
    ASSERT_NE(server.port, 0);
    const auto started = Clock::now();
    std::vector<Paced> clients;
    for (const auto late : {100ms, 3500ms, 10000ms})
        clients.push_back({std::make_unique<StockLikeClient>(server.port, StockLikeClient::Options{}),
                           late});
    StockLikeClient::Options bare;
    bare.pings = false;
    clients.push_back({std::make_unique<StockLikeClient>(server.port, bare), 100ms});
    ServiceAll(clients, started, 11000ms);
    for (const auto &c : clients) {
        SCOPED_TRACE(std::to_string(c.firstPass.count()) + " ms late" +
                     (c.client.get() == clients.back().client.get() ? ", never pings" : ""));
        EXPECT_TRUE(c.client->connected()) << server.process->errors();
        EXPECT_EQ(c.client->connections(), 1) << server.process->errors();
        EXPECT_GT(c.client->reports(), 20u);
        EXPECT_EQ(c.client->gaps(), 0u) << "every report from the first on";
    }
    // Ten seconds of reports at 100 a second, none missing.
    const StockLikeClient &silent = *clients.back().client;
    ASSERT_TRUE(silent.firstValue() && silent.lastValue());
    EXPECT_GE(*silent.lastValue() - *silent.firstValue(), 900) << server.process->errors();
    EXPECT_EQ(server.process->errors().find("not called back again"), std::string::npos)
        << server.process->errors();
}

// Ten clients of one host that start together, their first passes 1.5 to
// 2.5 s after they asked: all are served, none evicts another.
TEST(StockPace, TenClientsOfOneHostStartingTogetherAreAllServed) {
    ServerProcess server({"--sequence", "--rate", "200"});
    ASSERT_NE(server.port, 0);
    const auto started = Clock::now();
    std::vector<Paced> clients;
    for (int i = 0; i < 10; ++i)
        clients.push_back({std::make_unique<StockLikeClient>(server.port, StockLikeClient::Options{}),
                           std::chrono::milliseconds(2400 - 100 * i)});
    ServiceAll(clients, started, 20s, [&] {
        for (const auto &c : clients)
            if (c.client->reports() < 10) return false;
        return true;
    });
    for (std::size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        EXPECT_GE(clients[i].client->reports(), 10u) << server.process->errors();
        EXPECT_EQ(clients[i].client->connections(), 1);
    }
}

// A stock client reads its UDP socket before its TCP one in each pass, and
// drops a report whose sender it has not been told of. Its first pass after
// the handshake comes once the descriptions (TCP) and the first reports
// (UDP) are both there, which is when the first report used to win.
TEST(StockPace, DescriptionsReachAUdpClientBeforeItsFirstReport) {
    ServerProcess server({"--sequence", "--rate", "1000"});
    ASSERT_NE(server.port, 0);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        StockLikeClient::Options options;
        options.udp = true;
        StockLikeClient client(server.port, options);
        ASSERT_TRUE(client.serviceUntil([&] { return client.connected(); }, 10s))
            << server.process->errors();
        // Lets both channels fill before the next pass: the order of arrival
        // is the fault looked for, not an event to wait for.
        std::this_thread::sleep_for(30ms);
        ASSERT_TRUE(client.serviceUntil([&] { return client.reports() >= 5; }, 10s))
            << server.process->errors();
        EXPECT_EQ(client.undescribed(), 0u);
    }
}

// --wait-client begins a pass with the client's arrival: its first report
// is the file's first row, whichever channel it comes by.
TEST(StockPace, AWaitClientReplayBeginsWithTheFirstRowOverUdp) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("halvic-stock-pace-" + std::to_string(Clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "rows.csv").string();
    {
        std::ofstream file(path, std::ios::binary);
        file << "time,channel_0\n";
        // Two seconds of rows: a second pass, with row 1 again, is far off.
        for (int row = 1; row <= 1000; ++row) file << row * 0.002 << ',' << row << '\n';
    }
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ServerProcess server({"--replay", path, "--wait-client"});
        ASSERT_NE(server.port, 0);
        StockLikeClient::Options options;
        options.udp = true;
        StockLikeClient client(server.port, options);
        ASSERT_TRUE(client.serviceUntil([&] { return client.connected(); }, 10s));
        std::this_thread::sleep_for(30ms);
        ASSERT_TRUE(client.serviceUntil([&] { return client.reports() >= 5; }, 10s))
            << server.process->errors();
        // The first rows may come by TCP until its UDP description has
        // arrived, and be taken after a later one by UDP; none is lost.
        const auto &values = client.values();
        EXPECT_NE(std::find(values.begin(), values.end(), 1.0), values.end());
        EXPECT_EQ(client.undescribed(), 0u);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace halvic::testing
