// The poll loop: a TCP listener and a UDP socket on one port, any number of
// client sessions, reports on a steady tick. Every socket is non-blocking and
// each pass does bounded work per peer, so no client can stall the others.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "call_back_judgement.h"
#include "call_back_limiter.h"
#include "diagnostics.h"
#include "dropped_reports.h"
#include "options.h"
#include "platform/socket.h"
#include "report_schedule.h"
#include "report_source.h"
#include "session.h"

namespace halvic::server {

// A stock server serves at most this many clients; so do we.
constexpr std::size_t kMaxClients = 255;
// A client that has not completed its handshake by then is dropped.
constexpr std::chrono::seconds kHandshakeTimeout{5};
// Connections this server made by calling back have their own share of the
// slots, so that clients connecting to the TCP port always find room.
constexpr std::size_t kMaxCalledBack = 64;
// A called-back peer has this long to show it is a client (it pings); one
// that sends reports of its own is a server and is dropped at once.
constexpr std::chrono::seconds kCallBackProbation{3};
// A call-back still on probation this long after it began may give way to
// a new one when there is no room: a client answers within a round trip.
constexpr std::chrono::milliseconds kEvictableAfter{500};
// A client that takes no byte for this long while output waits is dropped:
// its queue stays small anyway, but its slot is wanted.
constexpr std::chrono::seconds kStallTimeout{30};
// The kernel's share of a client's backlog; with coalescing, a slow reader
// is at most this plus kCoalesceBound behind.
constexpr int kClientSendBuffer = 64 * 1024;

// The address --bind names: a numeric literal, or the first address a name
// resolves to.
bool ResolveBindAddress(const std::string &host, std::uint16_t port,
                        platform::SocketAddress &out, std::string &error);

class Server {
public:
    using Clock = std::chrono::steady_clock;
    // Where the server's time comes from; the steady clock but for tests,
    // which move it on to reach the stall and handshake limits at once.
    using TimeSource = std::function<Clock::time_point()>;

    explicit Server(Options options, TimeSource now = &Clock::now);
    ~Server();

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
    struct Client {
        Client(platform::Socket s, const platform::SocketAddress &from, const std::string &device)
            : socket(std::move(s)), peer(from), label(from.toString()), session(device) {}

        platform::Socket socket;
        platform::SocketAddress peer;
        std::string label;
        Session session;
        bool connecting = false;  // call-back connect still in progress
        bool calledBack = false;
        // Called back and not yet shown to be a client (see kCallBackProbation).
        bool onProbation = false;
        Clock::time_point startedAt{};
        Clock::time_point deadline{};  // for the handshake
        bool closed = false;
        // The last send would have blocked; poll says when it can go on.
        bool sendBlocked = false;
        // Last time the socket took bytes, or the queue was empty.
        Clock::time_point lastProgress{};
        std::uint64_t droppedTold = 0;  // coalesced reports already counted
        // VRPN's UDP channel, on called-back connections: our socket, bound
        // to our end's address, and where the client asked reports to go.
        platform::Socket udp;
        platform::SocketAddress udpTarget;
    };

    void produceReports(Clock::time_point now);
    void acceptClients();
    void readRequests();
    void callBack(const CallBackJudgement &judged, const platform::SocketAddress &from,
                  Clock::time_point now);
    void serviceClient(Client &client, bool readable, bool writable);
    void flush(Client &client);
    void sendDatagrams(Client &client);
    void startSession(Client &client);
    void takeUdpRequest(Client &client);
    void drop(Client &client, const std::string &why);
    void addClient(platform::Socket socket, const platform::SocketAddress &peer, bool connecting,
                   bool calledBack, const std::string &how);
    bool finished(Clock::time_point now) const;
    void drain();
    void dropIdleClients(Clock::time_point now);
    bool makeRoomForCallBack(const platform::SocketAddress *toHost, Clock::time_point now);
    void judgeCallBack(Client &client);
    void dropNoClient(Client &client, const std::string &why, std::chrono::seconds refusal);
    void tellDroppedReports(Clock::time_point now);
    bool haveReadyClient() const;
    void scheduleNext();
    void tellNever();

    Options options_;
    TimeSource now_;
    ReportSource source_;
    platform::Socket listener_;
    platform::Socket udp_;
    platform::SocketAddress address_;
    std::vector<platform::SocketAddress> listening_;
    CallBackLimiter callBacks_;
    RepeatedEvent selfCallBacks_{std::chrono::seconds(5)};
    RepeatedEvent limitedCallBacks_{std::chrono::seconds(5)};
    RepeatedEvent namedHosts_{std::chrono::seconds(5)};
    DroppedReports droppedReports_;
    bool failed_ = false;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<double> current_;
    bool haveCurrent_ = false;
    std::uint64_t reportsSent_ = 0;
    Clock::time_point started_;
    ReportSchedule schedule_;
    bool toldNever_ = false;
    bool waitingForClient_ = false;
};

}  // namespace halvic::server
