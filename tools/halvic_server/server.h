// The poll loop: a TCP listener and a UDP socket on one port, any number of
// client connections, reports on a steady tick. Every socket is non-blocking
// and each pass does bounded work per peer, so no client can stall the
// others.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bind_address.h"
#include "call_backs/call_backs.h"
#include "client_connection.h"
#include "options.h"
#include "platform/socket.h"
#include "reports/dropped_reports.h"
#include "reports/report_stream.h"
#include "udp_targets.h"

namespace halvic::server {

// A stock server serves at most this many clients; so do we.
constexpr std::size_t kMaxClients = 255;

class Server {
public:
    using Clock = std::chrono::steady_clock;
    // Where the server's time comes from; the steady clock but for tests,
    // which move it on to reach the stall and handshake limits at once.
    using TimeSource = std::function<Clock::time_point()>;

    explicit Server(Options options, TimeSource now = &Clock::now);

    // Binds TCP and UDP to the same port at `at` (from ResolveBindAddress,
    // with --port). False with a reason on failure.
    bool open(const platform::SocketAddress &at, std::string &error);
    // The bound TCP address (the port chosen when --port 0).
    const platform::SocketAddress &address() const { return address_; }

    // Serves until --count or --seconds is reached or a stop is requested;
    // then sends what is still queued (briefly) and closes every socket.
    // False when the replay file failed part-way (said on standard error).
    bool run();

private:
    void addClient(platform::Socket socket, const platform::SocketAddress &peer,
                   ClientConnection::Origin origin, platform::ConnectState state);
    void acceptClients();
    void readConnectRequests();
    void callBack(const platform::SocketAddress &target);
    void serviceClient(ClientConnection &client, bool readable, bool writable);
    void flush(ClientConnection &client);
    void end(ClientConnection &client, const std::string &why);
    void endCallBack(CallBacks::Id id, const std::string &why);
    void produceReports(Clock::time_point now);
    bool haveReadyClient() const;
    void endOverdueClients(Clock::time_point now);
    void tellDroppedReports(Clock::time_point now);
    bool finished(Clock::time_point now) const;
    void drain();

    Options options_;
    TimeSource now_;
    ReportStream reports_;
    platform::Socket listener_;
    platform::Socket udp_;
    platform::SocketAddress address_;
    CallBacks callBacks_;
    DroppedReports droppedReports_;
    bool failed_ = false;
    // Before the clients: their channels tell it when they close.
    UdpTargets udpTargets_;
    std::vector<std::unique_ptr<ClientConnection>> clients_;
    std::vector<double> current_;
    bool haveCurrent_ = false;
    std::uint64_t reportsSent_ = 0;
    Clock::time_point started_;
    bool waitingForClient_ = false;
};

}  // namespace halvic::server
