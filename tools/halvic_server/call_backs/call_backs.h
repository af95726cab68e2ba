// The connections this server makes by calling clients back: which connect
// requests are followed, the share of the slots call-backs may hold, and
// the judgement of each called-back peer. Judged on the requests and on
// what each peer sends; the sockets are the server's, which is told through
// EndConnection when a call-back is to end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "call_backs/call_back_judgement.h"
#include "call_backs/call_back_limiter.h"
#include "platform/socket.h"
#include "server_diagnostics.h"
#include "session.h"

namespace halvic::server {

// Connections this server made by calling back have their own share of the
// slots, so that clients connecting to the TCP port always find room.
constexpr std::size_t kMaxCalledBack = 64;
// A called-back peer has this long to show it is a client (it pings); one
// that sends reports of its own is a server and is dropped at once.
constexpr std::chrono::seconds kCallBackProbation{3};
// A call-back still on probation this long after it began may give way to
// a new one when there is no room: a client answers within a round trip.
constexpr std::chrono::milliseconds kEvictableAfter{500};

class CallBacks {
public:
    using Clock = std::chrono::steady_clock;
    // How a call-back's connection is known here, from opened() on.
    using Id = std::uint64_t;
    // Ends the connection of call-back `id`, saying `why`; the server then
    // calls closed(id).
    using EndConnection = std::function<void(Id id, const std::string &why)>;

    explicit CallBacks(EndConnection end) : end_(std::move(end)) {}

    // The addresses this server listens on, which no call-back may name.
    void listenAt(std::vector<platform::SocketAddress> addresses) {
        listening_ = std::move(addresses);
    }

    // A connect request arrived from `from`: where to call back now, if
    // anywhere. A request not followed is said on standard error (repeats
    // counted, not printed).
    std::optional<platform::SocketAddress> request(const std::uint8_t *data, std::size_t size,
                                                   const platform::SocketAddress &from,
                                                   Clock::time_point now);

    // A call-back to `target` began.
    Id opened(const platform::SocketAddress &target, Clock::time_point now);
    // Its connection has ended, for whatever reason.
    void closed(Id id);

    // What the peer of call-back `id` has sent so far, after each read.
    void peerSent(Id id, const Session &session, Clock::time_point now);
    // The call-back came to nothing (its connect failed, or the session
    // refused what the peer sent): ends it, and its target is not called
    // again for a while.
    void failed(Id id, const std::string &why, Clock::time_point now);
    // Ends the call-backs whose peers had their time to show they are
    // clients and did not.
    void expire(Clock::time_point now);

    // Says what repeated requests were held back (all of it with `force`).
    void sayHeldBack(Clock::time_point now, bool force = false);

private:
    struct Open {
        Id id;
        platform::SocketAddress peer;
        Clock::time_point startedAt;
        bool onProbation = true;  // not yet shown to be a client
    };

    std::optional<platform::SocketAddress> follow(const CallBackJudgement &judged,
                                                  const platform::SocketAddress &from,
                                                  Clock::time_point now);
    bool makeRoom(const platform::SocketAddress *toHost, Clock::time_point now);
    void refuseTarget(Id id, const std::string &why, std::chrono::seconds refusal,
                      Clock::time_point now);
    Open *find(Id id);

    EndConnection end_;
    std::vector<platform::SocketAddress> listening_;
    std::vector<Open> open_;
    Id nextId_ = 1;
    CallBackLimiter limiter_;
    RepeatedEvent selfCallBacks_{std::chrono::seconds(5)};
    RepeatedEvent limitedCallBacks_{std::chrono::seconds(5)};
    RepeatedEvent namedHosts_{std::chrono::seconds(5)};
};

}  // namespace halvic::server
