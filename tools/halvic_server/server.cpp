/*
 * Runs the server as a single poll loop over one TCP listener, one UDP socket and the connected
 * clients. Each pass first queues and sends the reports that are due, then waits for socket
 * activity until the next one, and then accepts, reads requests and services clients. Clients come
 * in by TCP or are called back after a UDP request, and the call-back records are told how those
 * connections fare. Closing a client only marks it; the list is pruned at the end of the pass, so
 * indexes and references stay valid until then. open() must succeed before run(), which finishes
 * by draining pending output.
 */
#include "server.h"

#include <algorithm>
#include <utility>

#include "platform/timing.h"
#include "server_diagnostics.h"
#include "stop_signal.h"

namespace halvic::server {

namespace {

// Per-pass bounds: each peer gets a fair, limited share of every pass.
constexpr int kAcceptsPerPass = 16;
constexpr int kDatagramsPerPass = 16;
// Keeps a long backlog from shutting out socket work: whatever is still due after this many
// reports waits for the next pass.
constexpr int kMaxReportsPerPass = 1000;
// The loop looks at the stop flag at least this often.
constexpr int kMaxWaitMs = 20;
constexpr std::chrono::microseconds kMaxWait{kMaxWaitMs * 1000};
constexpr std::chrono::seconds kDrainTime{1};

}  // namespace

// callBacks_ ends a client through this function, which captures this server and finds the client
// by id. It can therefore run in the middle of a call made to callBacks_.
Server::Server(Options options, TimeSource now)
    : options_(std::move(options)),
      now_(std::move(now)),
      reports_(ReportSettingsOf(options_)),
      callBacks_([this](CallBacks::Id id, const std::string &why) { endCallBack(id, why); }) {}

bool Server::open(const platform::SocketAddress &at, std::string &error) {
    if (!reports_.open(error)) return false;
    // With port 0 the TCP listener picks the port and UDP must get the same
    // number; if UDP has it taken, try another.
    const int attempts = options_.port == 0 ? 20 : 1;
    // Each try opens the listener afresh, so with port 0 the system can choose another number. A
    // fixed port gets one try, as a repeat would ask for the same number. After the last try,
    // error holds the reason from bindUdp().
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!listener_.listen(at, 16, error)) return false;
        if (!listener_.localAddress(address_)) {
            error = "cannot read the listening address";
            return false;
        }
        platform::SocketAddress udpAt = at;
        udpAt.setPort(address_.port());
        if (udp_.bindUdp(udpAt, error)) {
            platform::SocketAddress udpAddress;
            std::vector<platform::SocketAddress> listening = {address_};
            if (udp_.localAddress(udpAddress)) listening.push_back(udpAddress);
            for (const auto &own : listening) udpTargets_.addOwnPort(own.port());
            callBacks_.listenAt(std::move(listening));
            return true;
        }
        listener_.close();
    }
    return false;
}

// Takes over a socket that is either connected or still connecting. A called-back client gets its
// id before it joins the list, since endCallBack() and end() use that id to match it to its
// record.
void Server::addClient(platform::Socket socket, const platform::SocketAddress &peer,
                       ClientConnection::Origin origin, platform::ConnectState state) {
    const bool calledBack = origin == ClientConnection::Origin::CalledBack;
    Diagnose((calledBack ? "calling back " : "TCP connection from ") + peer.toString());
    const auto udp = options_.tcpOnly ? ClientConnection::Udp::TcpOnly : ClientConnection::Udp::Offer;
    auto client = std::make_unique<ClientConnection>(std::move(socket), peer, options_.name,
                                                     origin, state, udp, udpTargets_, now_());
    if (calledBack) client->setCallBackId(callBacks_.opened(peer, state, now_()));
    clients_.push_back(std::move(client));
}

void Server::acceptClients() {
    for (int i = 0; i < kAcceptsPerPass; ++i) {
        platform::SocketAddress peer;
        platform::Socket socket = listener_.accept(&peer);
        if (!socket.valid()) return;
        if (clients_.size() >= kMaxClients) {
            Diagnose("refusing " + peer.toString() + ": already serving " +
                     std::to_string(kMaxClients) + " clients");
            // Goes on rather than returning, so that other connections in the backlog are also
            // taken and refused in this pass instead of being left waiting.
            continue;
        }
        addClient(std::move(socket), peer, ClientConnection::Origin::Accepted,
                  platform::ConnectState::Connected);
    }
}

void Server::readConnectRequests() {
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        std::uint8_t buffer[2048];
        platform::SocketAddress from;
        const auto result = udp_.receiveFrom(buffer, sizeof buffer, &from);
        if (result.status != platform::IoStatus::Ok) return;
        const auto target = callBacks_.request(buffer, result.bytes, from, now_());
        // No target means that the datagram leads to no call-back. It still uses up one of the
        // pass's turns, so a stream of such datagrams cannot hold up the loop.
        if (!target) continue;
        if (clients_.size() >= kMaxClients) {
            Diagnose("ignoring connect request from " + from.toString() + ": already serving " +
                     std::to_string(kMaxClients) + " clients");
            continue;
        }
        callBack(*target);
    }
}

void Server::callBack(const platform::SocketAddress &target) {
    platform::Socket socket;
    std::string error;
    const auto state = socket.startConnect(target, error);
    if (state == platform::ConnectState::Failed) {
        Diagnose("cannot call back " + target.toString() + ": " + error);
        return;
    }
    // The connection may still be in progress here. The state goes along with the socket, and
    // run() then polls it for writability until it is made.
    addClient(std::move(socket), target, ClientConnection::Origin::CalledBack, state);
}

void Server::end(ClientConnection &client, const std::string &why) {
    // Keeps the first reason and stops a second end() from reporting the same closure to
    // callBacks_ again.
    if (client.closed()) return;
    client.close(why);
    if (client.calledBack()) callBacks_.closed(client.callBackId());
}

// Closes the matching client but leaves it in clients_, because the caller may be serviceClient(),
// still holding a reference to it.
void Server::endCallBack(CallBacks::Id id, const std::string &why) {
    for (auto &client : clients_) {
        if (!client->closed() && client->calledBack() && client->callBackId() == id)
            end(*client, why);
    }
}

void Server::flush(ClientConnection &client) {
    client.flush(now_());
    // A client the flush closed (gone, or not reading) leaves its call-back.
    if (client.closed() && client.calledBack()) callBacks_.closed(client.callBackId());
}

// Reports events to callBacks_ in the order they happen on a connection: connected, data received,
// then closed or failed. One service() call can bring several of these at once, so the status is
// looked at last.
void Server::serviceClient(ClientConnection &client, bool readable, bool writable) {
    if (client.closed()) return;
    using Status = ClientConnection::Input::Status;
    const auto input = client.service(readable, writable);
    const auto now = now_();
    const CallBacks::Id callBack = client.callBackId();
    if (client.calledBack() && input.connected) callBacks_.connected(callBack, now);
    if (client.calledBack() && input.received > 0) {
        callBacks_.peerSent(callBack, client.session(), now);
        // peerSent() can end this very client through endCallBack(); nothing more may then be
        // queued or reported for it.
        if (client.closed()) return;
    }
    if (input.status == Status::Closed) {
        if (client.calledBack()) callBacks_.peerClosed(callBack, now);
        return end(client, input.why);
    }
    if (input.status != Status::Open) {
        // An accepted client is ended here directly, but a failed call-back is handed to
        // callBacks_ with the reason, without an end() from this method.
        if (client.calledBack()) return callBacks_.failed(callBack, input.why, now);
        return end(client, input.why);
    }
    // Newcomers get the current values at once instead of waiting for the
    // next change (a stock server would send nothing). A client that starts
    // a --wait-client pass gets its first row.
    if (input.handshakeComplete && haveCurrent_ && !waitingForClient_)
        client.session().queueReport(current_.data(), static_cast<int>(current_.size()),
                                     wire::Now());
    flush(client);
}

bool Server::haveReadyClient() const {
    return std::any_of(clients_.begin(), clients_.end(),
                       [](const auto &c) { return !c->closed() && c->session().ready(); });
}

// Sends the reports due at `now`. That time stays fixed during the loop, so reports falling due
// meanwhile wait for the next pass. At 10,000 reports a second, a pass that comes 20 ms late
// catches up on about 200.
void Server::produceReports(Clock::time_point now) {
    if (options_.waitClient && reports_.atPassStart() && !haveReadyClient()) {
        // The pass begins on the client's arrival, at its own pace from there.
        waitingForClient_ = true;
        // Repeated on every waiting pass, so the due time stays fresh and the first row goes out
        // in the first pass that finds a ready client, with no backlog from the wait.
        reports_.restart(now);
        return;
    }
    waitingForClient_ = false;
    reports_.skipMissed(now);
    int produced = 0;
    while (reports_.isDue(now) && produced < kMaxReportsPerPass &&
           !(options_.count && reportsSent_ >= *options_.count)) {
        // A replay can wrap round inside this loop after its last client has gone. Stopping here
        // lets the next pass enter the waiting state above before the first row is taken. The
        // first turn needs no test, as the check above has just made it.
        if (options_.waitClient && produced > 0 && reports_.atPassStart() && !haveReadyClient())
            break;
        std::string error;
        if (!reports_.take(error)) {
            Diagnose("--replay: " + error + "; stopping");
            failed_ = true;
            // Reports queued earlier in this pass are not lost by skipping the flush below: run()
            // leaves its loop and drain() flushes them.
            return;
        }
        current_ = reports_.values();
        haveCurrent_ = true;
        // Read once per report, so every client gets the same timestamp for the same values.
        const wire::Timestamp time = wire::Now();
        const int count = static_cast<int>(current_.size());
        for (auto &client : clients_) {
            if (client->closed() || !client->session().ready()) continue;
            // When this pass catches up on many ticks, a reader that keeps up
            // must not lose reports to coalescing just because they were
            // queued faster than the pass sends them.
            if (!client->sendBlocked() && client->session().pendingSize() >= kCoalesceBound / 2)
                flush(*client);
            if (!client->closed()) client->session().queueReport(current_.data(), count, time);
        }
        ++reportsSent_;
        ++produced;
    }
    if (produced > 0) {
        // One flush for the whole batch, so a catch-up does not cost a send per client for each
        // report.
        for (auto &client : clients_) flush(*client);
    }
}

void Server::endOverdueClients(Clock::time_point now) {
    for (auto &client : clients_) {
        if (client->closed()) continue;
        const std::string why = client->overdue(now);
        if (!why.empty()) end(*client, why);
    }
}

void Server::tellDroppedReports(Clock::time_point now) {
    // Tested first, so that the counts stay with the clients until a line may be written; taking
    // them earlier would use them up.
    if (!droppedReports_.due(now)) return;
    for (auto &client : clients_) {
        const std::uint64_t dropped = client->takeNewlyDropped();
        if (dropped > 0) droppedReports_.add(client->label(), dropped);
    }
    const std::string line = droppedReports_.take(now);
    if (!line.empty()) Diagnose(line);
}

// Whichever limit is reached first ends the run, and one that is not set never does. A count of 0
// ends it before any report is sent.
bool Server::finished(Clock::time_point now) const {
    if (options_.count && reportsSent_ >= *options_.count) return true;
    return options_.seconds &&
           now - started_ >= std::chrono::duration<double>(*options_.seconds);
}

bool Server::run() {
    // Reports leave at their time only if the waits end at theirs.
    platform::UsePreciseTimers();
    started_ = now_();
    reports_.restart(started_);
    std::vector<platform::PollEntry> entries;
    while (!StopRequested()) {
        const auto now = now_();
        produceReports(now);
        if (failed_ || finished(now)) break;

        entries.clear();
        // The listener is entry 0 and the UDP socket entry 1, so client i is entry i + 2. The loop
        // after the poll relies on this order.
        entries.push_back({&listener_, true, false});
        entries.push_back({&udp_, true, false});
        for (const auto &client : clients_) {
            platform::PollEntry entry;
            entry.socket = &client->socket();
            // A connection in progress is polled for writing only, since that is how its
            // completion shows. Once connected, writing is polled only while output is pending; an
            // idle socket is nearly always writable and would end every wait at once.
            entry.wantRead = !client->connecting();
            entry.wantWrite = client->connecting() || client->session().pendingSize() > 0;
            entries.push_back(entry);
        }
        // To the microsecond: a wait rounded up to whole milliseconds would
        // send each report late and the missed ones back to back.
        const auto wait = waitingForClient_ ? kMaxWait : reports_.waitFrom(now_(), kMaxWait);
        if (platform::Poll(entries.data(), entries.size(), wait) < 0)
            Diagnose("poll failed; going on");

        if (entries[0].readable) acceptClients();
        if (entries[1].readable) readConnectRequests();
        // Clients added just now are not in `entries`; they get their turn
        // in the next pass.
        const std::size_t polled = entries.size() - 2;
        for (std::size_t i = 0; i < polled && i < clients_.size(); ++i) {
            serviceClient(*clients_[i], entries[i + 2].readable, entries[i + 2].writable);
        }
        const auto after = now_();
        endOverdueClients(after);
        tellDroppedReports(after);
        callBacks_.sayHeldBack(after);
        // Pruned only here, after the steps that walk the list, so that no client moves while its
        // index or reference is in use.
        clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                      [](const auto &c) { return c->closed(); }),
                       clients_.end());
    }
    drain();
    return !failed_;
}

// Gives ready clients up to kDrainTime to take what is still pending, flushing between short
// waits. It ends early once nothing is left to send, so one slow reader delays the stop by about a
// second at most.
void Server::drain() {
    const auto deadline = now_() + kDrainTime;
    std::vector<platform::PollEntry> entries;
    for (;;) {
        entries.clear();
        for (auto &client : clients_) {
            flush(*client);
            if (!client->closed() && client->session().ready() &&
                client->session().pendingSize() > 0)
                entries.push_back({&client->socket(), false, true});
        }
        // Cut down to whole milliseconds, so less than one left counts as none and the loop ends
        // instead of polling with a zero wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - now_());
        if (entries.empty() || left.count() <= 0) break;
        platform::Poll(entries.data(), entries.size(),
                       static_cast<int>(std::min<long long>(left.count(), kMaxWaitMs)));
    }
    callBacks_.sayHeldBack(now_(), true);
    clients_.clear();
    listener_.close();
    udp_.close();
    Diagnose("stopped after " + std::to_string(reportsSent_) + " reports");
}

}  // namespace halvic::server
