// halvic-server's poll loop run in the test's own process on a clock the
// test moves on, so that limits measured in seconds are met without
// waiting for them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"
#include "server.h"

namespace halvic::testing {

using server::Server;
using Clock = Server::Clock;

// A server on a free port of 127.0.0.1, run by a thread of its own, whose
// clock is the steady clock plus what the test has added.
class ServerLoop {
public:
    explicit ServerLoop(std::vector<std::string> args) {
        // The far end of --seconds is how the loop ends: the destructor
        // moves the clock past it.
        args.insert(args.begin(), {"halvic-server", "--port", "0", "--seconds", "100000"});
        std::vector<const char *> argv;
        for (const auto &arg : args) argv.push_back(arg.c_str());
        server::Options options;
        std::string error;
        EXPECT_TRUE(server::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error))
            << error;
        platform::SocketAddress at;
        EXPECT_TRUE(server::ResolveBindAddress(options.bind, 0, at, error)) << error;
        server_ = std::make_unique<Server>(options, [this] { return Clock::now() + skew_.load(); });
        opened_ = server_->open(at, error);
        EXPECT_TRUE(opened_) << error;
        if (opened_) thread_ = std::thread([this] { server_->run(); });
    }
    ~ServerLoop() {
        advance(std::chrono::hours(24 * 365));
        if (thread_.joinable()) thread_.join();
    }

    std::uint16_t port() const { return server_->address().port(); }
    void advance(Clock::duration by) { skew_.store(skew_.load() + by); }

private:
    std::atomic<Clock::duration> skew_{Clock::duration::zero()};
    std::unique_ptr<Server> server_;
    bool opened_ = false;
    std::thread thread_;
};

}  // namespace halvic::testing
