// Name resolution off the caller's path: a host name is looked up on a
// helper thread while mainloop() goes on, and the result is picked up by a
// later pass. A lookup can take as long as the system's resolver lets it
// (seconds, with a resolver that does not answer); no caller waits for it,
// not even the one that destroys the lookup.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace halvic::vrpn {

class HostLookup {
public:
    HostLookup(std::string host, std::uint16_t port);
    // Never waits: a lookup still under way is abandoned and ends on its own
    // thread, touching nothing of this object.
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
    // resolved at once, without a thread. While a lookup of the same name
    // runs anywhere in the process (one abandoned a moment ago, say), its
    // answer is awaited instead of starting another: a caller that starts
    // and stops quickly piles up no threads. At most a few lookups have a
    // thread at once in the process; past that a lookup stays Pending until
    // a thread is done with its own (a resolver that never answers holds
    // its thread for the system's whole time-out). False when no thread
    // could be started (the state is then Failed).
    bool start();

    // Never blocks.
    State state() const;

    // The result of a finished lookup (Resolved or Failed), after which the
    // state is Idle again. Does nothing in the other states.
    void take(std::vector<platform::SocketAddress> &addresses, std::string &error);

    // What one lookup thread works on: shared between the thread and every
    // HostLookup that awaits its answer, so either side may go first.
    struct Query;

private:
    const std::string host_;
    const std::uint16_t port_;
    std::shared_ptr<Query> query_;  // the lookup under way or finished
    State taken_ = State::Idle;     // Idle, or a result given without a thread
    std::vector<platform::SocketAddress> addresses_;
    std::string error_;
};

}  // namespace halvic::vrpn
