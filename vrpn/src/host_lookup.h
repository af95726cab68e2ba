// Name resolution off the caller's path: a host name is looked up on a
// helper thread while mainloop() goes on, and the result is picked up by a
// later pass. A lookup can take as long as the system's resolver lets it
// (seconds, with a resolver that does not answer); no caller waits for it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/thread.h"

namespace halvic::vrpn {

class HostLookup {
public:
    HostLookup(std::string host, std::uint16_t port);
    // Waits for an unfinished lookup: its thread runs our code until it
    // returns, so the object (and the library holding that code) must stay
    // until then.
    ~HostLookup();

    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

    enum class State {
        Idle,      // nothing asked, or the last result was taken
        Pending,   // a lookup is under way
        Resolved,  // addresses are ready for take()
        Failed,    // the lookup failed; take() gives the reason
    };

    // Begins a fresh lookup unless one is under way. A numeric address is
    // resolved at once, without a thread. False when no thread could be
    // started (the state is then Failed).
    bool start();

    // Never blocks.
    State state() const;

    // The result of a finished lookup (Resolved or Failed), after which the
    // state is Idle again. Does nothing in the other states.
    void take(std::vector<platform::SocketAddress> &addresses, std::string &error);

private:
    static unsigned Run(void *self);
    void join();

    const std::string host_;
    const std::uint16_t port_;
    platform::Thread *thread_ = nullptr;  // owned by the caller's side

    mutable std::mutex mutex_;  // guards the three below
    State state_ = State::Idle;
    std::vector<platform::SocketAddress> addresses_;
    std::string error_;
};

}  // namespace halvic::vrpn
