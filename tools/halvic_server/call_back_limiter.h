// How often one source address may ask for a call-back. Each call-back
// takes a client slot until its handshake completes or times out, so a
// stream of connect requests (spoofed ones included) could otherwise fill
// every slot, or turn this server into a tool for hammering some host.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "platform/socket.h"

namespace halvic::server {

class CallBackLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // A few at once, then two a second; at most kMaxPending unfinished.
    static constexpr double kBurst = 4;
    static constexpr double kPerSecond = 2;
    static constexpr int kMaxPending = 4;
    // Sources remembered; beyond that the longest-idle one is forgotten.
    static constexpr std::size_t kSources = 256;

    // Whether a call-back to `host` may start now, given how many call-backs
    // to that host are still unfinished; counts it when allowed.
    bool allow(const platform::SocketAddress &host, int pending, Clock::time_point now);

private:
    struct Source {
        platform::SocketAddress host;
        double tokens = kBurst;
        Clock::time_point updated;
    };
    std::vector<Source> sources_;
};

}  // namespace halvic::server
