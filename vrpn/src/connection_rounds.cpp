#include "connection_rounds.h"

#include <algorithm>
#include <utility>

namespace halvic::vrpn {

ConnectionRounds::ConnectionRounds(std::string host, std::uint16_t port,
                                   Clock::time_point firstRound)
    : lookup_(std::move(host), port), nextRound_(firstRound) {}

ConnectionRounds::Step ConnectionRounds::next(Clock::time_point now, std::string &lookupError) {
    if (lookingUp_) return checkLookup(now, lookupError);
    if (nextAddress_ < addresses_.size()) {
        beginAttempt(now);
        return Step::Connect;
    }
    if (now < nextRound_) return Step::Wait;
    roundStartedAt_ = now;
    nextRound_ = now + kRetryInterval;
    nextAddress_ = 0;
    lookup_.start();
    lookingUp_ = true;
    // A numeric address is known at once: its first attempt begins in this
    // same pass.
    return checkLookup(now, lookupError);
}

ConnectionRounds::Step ConnectionRounds::checkLookup(Clock::time_point now,
                                                     std::string &lookupError) {
    switch (lookup_.state()) {
    case HostLookup::State::Pending:
        return Step::Wait;
    case HostLookup::State::Resolved: {
        std::string unused;
        lookup_.take(addresses_, unused);
        lookingUp_ = false;
        beginAttempt(now);
        return Step::Connect;
    }
    case HostLookup::State::Failed:
    case HostLookup::State::Idle:
        break;
    }
    lookup_.take(addresses_, lookupError);
    addresses_.clear();
    lookingUp_ = false;
    if (lookupError.empty()) lookupError = "no address found";
    return Step::LookupFailed;
}

void ConnectionRounds::beginAttempt(Clock::time_point now) {
    current_ = nextAddress_++;
    attemptStartedAt_ = now;
}

const platform::SocketAddress *ConnectionRounds::current() const {
    return current_ < addresses_.size() ? &addresses_[current_] : nullptr;
}

void ConnectionRounds::connectionLost(Clock::time_point now) {
    nextAddress_ = addresses_.size();
    nextRound_ = std::max(now, roundStartedAt_ + kRetryInterval);
}

}  // namespace halvic::vrpn
