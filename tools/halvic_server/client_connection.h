// One client of the server: its TCP socket, the session over it, its UDP
// channel, and the flush that moves what the session queued. What the
// client's bytes mean is the session's; what the server makes of the
// client's standing (call-backs, reports) is the loop's.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "session.h"
#include "udp_channel.h"

namespace halvic::server {

// A client that has not completed its handshake by then is dropped.
constexpr std::chrono::seconds kHandshakeTimeout{5};
// A client that takes no byte for this long while output waits is dropped:
// its queue stays small anyway, but its slot is wanted.
constexpr std::chrono::seconds kStallTimeout{30};
// A client we called back sends its cookie only once its program gets
// round to it (a stock client takes the call-back in its first mainloop(),
// which a program may call seconds after it asked), so it has as long as
// a stalled reader.
constexpr std::chrono::seconds kCalledBackHandshakeTimeout = kStallTimeout;
// The kernel's share of a client's backlog; with coalescing, a slow reader
// is at most this plus kCoalesceBound behind.
constexpr int kClientSendBuffer = 64 * 1024;

class ClientConnection {
public:
    using Clock = std::chrono::steady_clock;

    // How the connection came about.
    enum class Origin {
        Accepted,    // the client connected to our TCP port
        CalledBack,  // we connected to the client, as its connect request asked
    };
    // Whether VRPN's UDP channel is offered on a called-back connection.
    enum class Udp { Offer, TcpOnly };

    // `udpTargets` is the server's, judging where UDP channels may send.
    ClientConnection(platform::Socket socket, const platform::SocketAddress &peer,
                     const std::string &device, Origin origin, platform::ConnectState state,
                     Udp udp, UdpTargets &udpTargets, Clock::time_point now);

    const platform::SocketAddress &peer() const { return peer_; }
    const std::string &label() const { return label_; }
    bool calledBack() const { return origin_ == Origin::CalledBack; }
    // How the server's call-backs know this connection, when called back.
    std::uint64_t callBackId() const { return callBackId_; }
    void setCallBackId(std::uint64_t id) { callBackId_ = id; }
    bool connecting() const { return connecting_; }
    bool closed() const { return closed_; }
    Clock::time_point startedAt() const { return startedAt_; }
    Session &session() { return session_; }
    const Session &session() const { return session_; }
    platform::Socket &socket() { return socket_; }
    // The last send would have blocked; poll says when it can go on.
    bool sendBlocked() const { return sendBlocked_; }

    // What one pass over the connection's input found.
    struct Input {
        enum class Status {
            Open,
            ConnectFailed,  // the call-back's connect failed (`why`)
            Failed,         // the session refused what arrived (`why`)
            Closed,         // the peer went away (`why`)
        };
        Status status = Status::Open;
        std::string why;
        bool connected = false;          // the call-back's connect completed just now
        std::size_t received = 0;        // bytes read
        bool handshakeComplete = false;  // the client's cookie was taken just now
    };
    // Completes a call-back's connect, reads what arrived (a bounded amount)
    // and takes a UDP description the client sent. Sends nothing: flush().
    Input service(bool readable, bool writable);

    // Sends what is queued, as much as the sockets take now; a client that
    // is gone or queues past the limit is closed (said on standard error).
    void flush(Clock::time_point now);

    // Why the connection should end at `now` (no handshake in time, no byte
    // taken for kStallTimeout), or empty.
    std::string overdue(Clock::time_point now) const;

    // Reports coalesced away since the last call.
    std::uint64_t takeNewlyDropped();

    // Closes both sockets and says why, with the reports it lost.
    void close(const std::string &why);

private:
    void start(Udp udp);
    void takeUdpRequest();

    platform::Socket socket_;
    platform::SocketAddress peer_;
    std::string label_;
    Session session_;
    Origin origin_;
    Udp udp_;
    bool connecting_;
    bool closed_ = false;
    bool sendBlocked_ = false;
    Clock::time_point startedAt_;
    Clock::time_point handshakeDeadline_;
    // Last time the socket took bytes, or the queue was empty.
    Clock::time_point lastProgress_;
    std::uint64_t droppedTold_ = 0;
    std::uint64_t callBackId_ = 0;
    UdpChannel udpChannel_;
};

}  // namespace halvic::server
