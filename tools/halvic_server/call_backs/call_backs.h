// The connections this server makes by calling clients back: which connect
// requests are followed, the share of the slots call-backs may hold, and
// the judgement of each called-back peer. A called-back peer is a client
// like any other from its first byte; it is refused only on evidence that
// it is none (it sends reports, its bytes are not VRPN's, it asks again
// while leaving a waiting call-back unanswered, it closes at once over and
// over), never for its pace. The sockets are the server's, told through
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

// How long a connected call-back may wait unanswered before a repeated
// request from its target counts against it: a request the client sent
// before our call-back reached it may still be on its way.
constexpr std::chrono::seconds kAnswerGrace{2};
// A peer that closes a call-back within this of its connect, without a
// byte, closed it "at once".
constexpr std::chrono::seconds kClosedAtOnce{1};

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

    // A call-back to `target` began (its connect done or `InProgress`).
    Id opened(const platform::SocketAddress &target, platform::ConnectState state,
              Clock::time_point now);
    // Its connect completed.
    void connected(Id id, Clock::time_point now);
    // Its connection has ended, for whatever reason.
    void closed(Id id);

    // The peer of call-back `id` sent bytes; after each read.
    void peerSent(Id id, const Session &session, Clock::time_point now);
    // The peer closed call-back `id` (the server ends the connection next).
    void peerClosed(Id id, Clock::time_point now);
    // The call-back came to nothing (its connect failed, or the session
    // refused what the peer sent): ends it, and its target is not called
    // again for a while.
    void failed(Id id, const std::string &why, Clock::time_point now);

    // Says what repeated requests were held back (all of it with `force`).
    void sayHeldBack(Clock::time_point now, bool force = false);

private:
    struct Open {
        Id id;
        platform::SocketAddress peer;
        std::optional<Clock::time_point> connectedAt;
        bool heard = false;  // its peer has sent a byte
    };

    std::optional<platform::SocketAddress> follow(const platform::SocketAddress &target,
                                                  const platform::SocketAddress &from,
                                                  Clock::time_point now);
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
