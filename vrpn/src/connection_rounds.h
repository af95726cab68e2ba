// When the client looks its server up and which address it tries next.
// A round begins at most once per retry interval with a fresh lookup of the
// host (a name that failed heals, one that moved is followed), then tries
// the addresses found one at a time until one connects. Only time points
// come in, and no socket is touched here: the client asks what to do next
// and says how each attempt and connection ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client_session.h"
#include "host_lookup.h"
#include "platform/socket.h"

namespace halvic::vrpn {

class ConnectionRounds {
public:
    using Clock = SessionClock;

    static constexpr std::chrono::milliseconds kRetryInterval{2000};
    // A connect still pending after this long is given up (a host that
    // drops SYNs would otherwise hold one attempt for minutes).
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};

    // The first round is due at `firstRound`.
    ConnectionRounds(std::string host, std::uint16_t port, Clock::time_point firstRound);

    enum class Step {
        Wait,          // a lookup is under way, or the next round is not due
        Connect,       // an attempt begins now: connect to current()
        LookupFailed,  // this round found no address (why in `lookupError`)
    };

    // For a pass with neither a connection nor an attempt under way.
    Step next(Clock::time_point now, std::string &lookupError);

    // The address of the attempt or connection; nullptr before the first
    // and after a failed lookup.
    const platform::SocketAddress *current() const;

    // The attempt begun by the last Connect has had its time.
    bool attemptOverdue(Clock::time_point now) const {
        return now - attemptStartedAt_ >= kConnectTimeout;
    }

    // A connection was made: the rest of this round's addresses are left.
    void connected() { nextAddress_ = addresses_.size(); }

    // The connection was lost. The next round comes one interval after this
    // one began, or at once when that is past, so a server that accepts and
    // drops us is tried once per interval.
    void connectionLost(Clock::time_point now);

private:
    Step checkLookup(Clock::time_point now, std::string &lookupError);
    void beginAttempt(Clock::time_point now);

    // Its thread touches nothing of ours; dropped, it is abandoned.
    HostLookup lookup_;
    bool lookingUp_ = false;
    std::vector<platform::SocketAddress> addresses_;  // of this round's lookup
    std::size_t nextAddress_ = 0;                     // into addresses_
    std::size_t current_ = 0;                         // the attempt's or connection's
    Clock::time_point roundStartedAt_{};
    Clock::time_point nextRound_{};
    Clock::time_point attemptStartedAt_{};
};

}  // namespace halvic::vrpn
