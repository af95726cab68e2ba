// How often a connect request may make this server call back. Each
// call-back takes a client slot until its peer proves to be a client or is
// dropped, so a stream of connect requests (spoofed ones included) could
// otherwise turn this server into a tool for hammering some host, or aim
// it at another server.
//
// Two budgets: one per host the call-backs go to, and one per target (host
// and port). A host's budget is spent only by call-backs that came to
// nothing (a failed connect, a listener that does not answer as VRPN does,
// another server), never by one that is open or proved a client. So
// requests naming such listeners use up their own targets and that host's
// allowance for failures, and an honest client's request from the same
// host still gets its call-back.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "platform/socket.h"

namespace halvic::server {

class CallBackLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // Per host: a few failures, then two a second.
    static constexpr double kBurst = 4;
    static constexpr double kPerSecond = 2;
    // Per target: two call-backs, then one every 5 s.
    static constexpr double kTargetBurst = 2;
    static constexpr double kTargetPerSecond = 0.2;
    // A target whose call-back was no client is not called again for a
    // while; one that turned out to be a server, for longer.
    static constexpr std::chrono::seconds kNoClientRefusal{60};
    static constexpr std::chrono::seconds kServerRefusal{600};
    // A target whose call-backs its peer closed at once, before a byte,
    // this many times in a row is refused as one that was no client: a
    // stock client that takes a call-back speaks.
    static constexpr int kClosesAtOnce = 3;
    // Hosts and targets remembered; beyond that the longest-idle is forgotten.
    static constexpr std::size_t kSources = 256;
    static constexpr std::size_t kTargets = 1024;

    enum class Verdict {
        Allowed,
        HostSpent,       // that host's call-backs failed too often lately
        TargetSpent,     // that target was called back often lately
        TargetRefused,   // that target's last call-back was no client
    };

    // Why a call-back was not allowed, for the diagnostic line.
    static const char *Explain(Verdict verdict);

    // Whether a call-back to `target` may start now; counts it when allowed.
    Verdict allow(const platform::SocketAddress &target, Clock::time_point now);

    // The call-back to `target` was no client (silent, failed, or a
    // server): refused for `refusal`, and its host's budget charged.
    void provedNoClient(const platform::SocketAddress &target, std::chrono::seconds refusal,
                        Clock::time_point now);
    // The call-back to `target` came to nothing, though its target may be
    // called again: its host's budget is charged.
    void cameToNothing(const platform::SocketAddress &target, Clock::time_point now);
    // Its peer closed the call-back to `target` at once, before sending a
    // byte: its host's budget is charged, and the kClosesAtOnce-th time in
    // a row the target is refused for kNoClientRefusal (true then).
    bool closedAtOnce(const platform::SocketAddress &target, Clock::time_point now);
    // The peer at `target` spoke: its closes at once start counting anew.
    void answered(const platform::SocketAddress &target, Clock::time_point now);

private:
    struct Bucket {
        platform::SocketAddress address;
        double tokens = 0;
        Clock::time_point updated;
        Clock::time_point refusedUntil{};
        int closesAtOnce = 0;
    };
    Bucket &host(const platform::SocketAddress &address, Clock::time_point now);
    Bucket &target(const platform::SocketAddress &address, Clock::time_point now);

    std::vector<Bucket> hosts_;
    std::vector<Bucket> targets_;
};

}  // namespace halvic::server
