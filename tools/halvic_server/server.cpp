#include "server.h"

#include <algorithm>
#include <utility>

#include "call_back_judgement.h"
#include "printable_text.h"
#include "diagnostics.h"
#include "platform/timing.h"
#include "stop_signal.h"

namespace halvic::server {

namespace {

// Per-pass bounds: each peer gets a fair, limited share of every pass.
constexpr int kAcceptsPerPass = 16;
constexpr int kDatagramsPerPass = 16;
constexpr int kReadsPerPass = 4;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr int kMaxReportsPerPass = 1000;
// The loop looks at the stop flag at least this often.
constexpr int kMaxWaitMs = 20;
constexpr std::chrono::microseconds kMaxWait{kMaxWaitMs * 1000};
constexpr std::chrono::seconds kDrainTime{1};

}  // namespace

bool ResolveBindAddress(const std::string &host, std::uint16_t port,
                        platform::SocketAddress &out, std::string &error) {
    if (platform::ParseNumericAddress(host, port, out)) return true;
    std::vector<platform::SocketAddress> found;
    if (!platform::ResolveHost(host, port, found, error)) return false;
    out = found.front();
    return true;
}

Server::Server(Options options, TimeSource now)
    : options_(std::move(options)), now_(std::move(now)), source_(options_) {}

Server::~Server() = default;

bool Server::open(const platform::SocketAddress &at, std::string &error) {
    if (!source_.open(error)) return false;
    // With port 0 the TCP listener picks the port and UDP must get the same
    // number; if UDP has it taken, try another.
    const int attempts = options_.port == 0 ? 20 : 1;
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
            listening_ = {address_};
            if (udp_.localAddress(udpAddress)) listening_.push_back(udpAddress);
            return true;
        }
        listener_.close();
    }
    return false;
}

void Server::addClient(platform::Socket socket, const platform::SocketAddress &peer,
                       bool connecting, bool calledBack, const std::string &how) {
    if (clients_.size() >= kMaxClients) {
        Diagnose("refusing " + peer.toString() + ": already serving " +
                 std::to_string(kMaxClients) + " clients");
        return;
    }
    const auto now = now_();
    // A small kernel buffer too, so that coalescing, not the kernel, holds a
    // slow reader's backlog.
    socket.limitSendBuffer(kClientSendBuffer);
    auto client = std::make_unique<Client>(std::move(socket), peer, options_.name);
    client->connecting = connecting;
    client->calledBack = calledBack;
    client->onProbation = calledBack;
    client->startedAt = now;
    client->deadline = now + kHandshakeTimeout;
    client->lastProgress = now;
    Diagnose(how + " " + client->label);
    if (!connecting) startSession(*client);
    clients_.push_back(std::move(client));
}

void Server::acceptClients() {
    for (int i = 0; i < kAcceptsPerPass; ++i) {
        platform::SocketAddress peer;
        platform::Socket socket = listener_.accept(&peer);
        if (!socket.valid()) return;
        addClient(std::move(socket), peer, false, false, "TCP connection from");
    }
}

void Server::readRequests() {
    std::vector<OpenCallBack> open;
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        std::uint8_t buffer[2048];
        platform::SocketAddress from;
        const auto result = udp_.receiveFrom(buffer, sizeof buffer, &from);
        if (result.status != platform::IoStatus::Ok) return;
        const auto now = now_();
        open.clear();
        for (const auto &c : clients_) {
            if (!c->closed && c->calledBack) open.push_back({c->peer, c->onProbation});
        }
        const CallBackJudgement judged =
            JudgeConnectRequest(buffer, result.bytes, from, listening_, open);
        switch (judged.verdict) {
        case CallBackJudgement::Verdict::Follow: callBack(judged, from, now); break;
        case CallBackJudgement::Verdict::AlreadyCalled: break;
        case CallBackJudgement::Verdict::Refuse: Diagnose(judged.line); break;
        case CallBackJudgement::Verdict::RefuseNamedHost:
            namedHosts_.happened(now, judged.line);
            break;
        case CallBackJudgement::Verdict::RefuseOwnAddress:
            selfCallBacks_.happened(now, judged.line);
            break;
        }
    }
}

void Server::callBack(const CallBackJudgement &judged, const platform::SocketAddress &from,
                      Clock::time_point now) {
    const platform::SocketAddress &target = judged.target;
    std::size_t calledBack = judged.calledBack;
    auto verdict = callBacks_.allow(target, judged.pendingToHost, now);
    if (verdict == CallBackLimiter::Verdict::HostBusy && makeRoomForCallBack(&target, now)) {
        --calledBack;
        verdict = callBacks_.allow(target, judged.pendingToHost - 1, now);
    }
    if (verdict != CallBackLimiter::Verdict::Allowed) {
        limitedCallBacks_.happened(now, "ignoring connect request from " + from.toString() +
                                            " for " + target.toString() + ": " +
                                            CallBackLimiter::Explain(verdict));
        return;
    }
    if (calledBack >= kMaxCalledBack && !makeRoomForCallBack(nullptr, now)) {
        limitedCallBacks_.happened(now, "ignoring connect request from " + from.toString() +
                                            ": already " + std::to_string(kMaxCalledBack) +
                                            " called-back connections");
        return;
    }
    if (clients_.size() >= kMaxClients) {
        Diagnose("ignoring connect request from " + from.toString() + ": already serving " +
                 std::to_string(kMaxClients) + " clients");
        return;
    }
    platform::Socket socket;
    std::string error;
    const auto state = socket.startConnect(target, error);
    if (state == platform::ConnectState::Failed) {
        Diagnose("cannot call back " + target.toString() + ": " + error);
        return;
    }
    addClient(std::move(socket), target, state == platform::ConnectState::InProgress, true,
              "calling back");
}

void Server::drop(Client &client, const std::string &why) {
    if (client.closed) return;
    client.closed = true;
    client.socket.close();
    client.udp.close();
    const std::uint64_t dropped = client.session.reportsDropped();
    Diagnose(client.label + ": " + why +
             (dropped > 0 ? " (" + std::to_string(dropped) +
                                " queued reports were dropped for newer ones while it was slow)"
                          : ""));
}

void Server::startSession(Client &client) {
    client.session.start();
    if (!client.calledBack || options_.tcpOnly) return;
    // As a stock server does on the connections it makes: a UDP socket of
    // our own, described to the client, so it may ask for its reports by
    // UDP. Stock clients speak IPv4 only; an IPv6 call-back stays on TCP.
    platform::SocketAddress local;
    if (!client.socket.localAddress(local) || local.isIPv6()) return;
    std::string error;
    local.setPort(0);
    platform::SocketAddress bound;
    if (!client.udp.bindUdp(local, error) || !client.udp.localAddress(bound)) {
        Diagnose(client.label + ": no UDP channel (" + error + "); reports go over TCP");
        client.udp.close();
        return;
    }
    const std::string text = local.toString();
    client.session.offerUdp(bound.port(), text.substr(0, text.rfind(':')));
}

void Server::takeUdpRequest(Client &client) {
    std::string host;
    std::uint16_t port = 0;
    if (!client.session.takeUdpRequest(host, port)) return;
    // Datagrams go only back to the host that was called back (itself the
    // source of the request), never to an address named in the stream, and
    // only to the ports a call-back may go to.
    platform::SocketAddress target;
    if (!platform::ParseNumericAddress(host, port, target) || !target.sameHost(client.peer) ||
        port < 1024) {
        Diagnose(client.label + ": its UDP description names " + vrpn::PrintableText(host) + " port " +
                 std::to_string(port) +
                 ", not a port of 1024 or above on its own address; reports stay on TCP");
        return;
    }
    const bool first = !client.session.usingUdp();
    client.udpTarget = target;
    client.session.useUdp();
    if (first) Diagnose(client.label + ": reports go by UDP to " + target.toString());
}

void Server::sendDatagrams(Client &client) {
    const auto &datagrams = client.session.pendingDatagrams();
    std::size_t sent = 0;
    for (; sent < datagrams.size(); ++sent) {
        const auto &datagram = datagrams[sent];
        const auto result = client.udp.sendTo(datagram.data(), datagram.size(), client.udpTarget);
        // A full socket buffer drops the rest, as the network itself would;
        // a datagram refused outright is lost alone (the TCP connection
        // says when the client is gone).
        if (result.status == platform::IoStatus::WouldBlock) break;
    }
    client.session.clearDatagrams(datagrams.size() - sent);
}

void Server::flush(Client &client) {
    if (!client.closed && !client.session.pendingDatagrams().empty()) sendDatagrams(client);
    while (!client.closed && !client.connecting && client.session.pendingSize() > 0) {
        const auto result =
            client.socket.send(client.session.pendingData(), client.session.pendingSize());
        if (result.status == platform::IoStatus::Ok) {
            client.session.consume(result.bytes);
            client.lastProgress = now_();
            client.sendBlocked = false;
        } else if (result.status == platform::IoStatus::WouldBlock) {
            client.sendBlocked = true;
            break;
        } else {
            // Most often the client has simply gone (a program that exits
            // with reports unread resets the connection); its input says so.
            std::uint8_t rest[512];
            const char *why = "connection lost while sending";
            for (int i = 0; i < kReadsPerPass; ++i) {
                const auto last = client.socket.receive(rest, sizeof rest);
                if (last.status == platform::IoStatus::Ok) continue;
                if (last.status == platform::IoStatus::Closed) why = "disconnected";
                if (last.status == platform::IoStatus::Error) why = "disconnected (connection reset)";
                break;
            }
            drop(client, why);
            return;
        }
    }
    if (client.session.pendingSize() == 0) client.lastProgress = now_();
    if (!client.closed && client.session.overQueueLimit()) {
        drop(client, "dropped: not reading (more than " +
                         std::to_string(kMaxQueuedBytes / 1024) + " KiB queued)");
    }
}

void Server::serviceClient(Client &client, bool readable, bool writable) {
    if (client.closed) return;
    if (client.connecting) {
        if (!readable && !writable) return;
        std::string error;
        const auto state = client.socket.checkConnect(error);
        if (state == platform::ConnectState::InProgress) return;
        if (state == platform::ConnectState::Failed) {
            dropNoClient(client, "call-back failed: " + error, CallBackLimiter::kNoClientRefusal);
            return;
        }
        client.connecting = false;
        startSession(client);
    }
    if (writable) client.sendBlocked = false;
    if (readable) {
        for (int i = 0; i < kReadsPerPass && !client.closed; ++i) {
            std::uint8_t buffer[kReadChunk];
            const auto result = client.socket.receive(buffer, sizeof buffer);
            if (result.status == platform::IoStatus::WouldBlock) break;
            if (result.status == platform::IoStatus::Closed) {
                drop(client, "disconnected");
                return;
            }
            if (result.status == platform::IoStatus::Error) {
                drop(client, "disconnected (connection reset)");
                return;
            }
            std::string error, note;
            const auto event = client.session.receive(buffer, result.bytes, error, note);
            if (!note.empty()) Diagnose(client.label + ": " + note);
            if (event == Session::Event::Failed) {
                if (client.calledBack) {
                    dropNoClient(client, error, CallBackLimiter::kNoClientRefusal);
                } else {
                    drop(client, error);
                }
                return;
            }
            takeUdpRequest(client);
            if (client.calledBack) {
                judgeCallBack(client);
                if (client.closed) return;
            }
            if (event == Session::Event::HandshakeComplete) {
                // Newcomers get the current values at once instead of waiting
                // for the next change (a stock server would send nothing).
                // A client that starts a --wait-client pass gets its first row.
                if (haveCurrent_ && !waitingForClient_) {
                    client.session.queueReport(current_.data(),
                                               static_cast<int>(current_.size()), wire::Now());
                }
                Diagnose(client.label + ": handshake complete");
            }
            if (result.bytes < sizeof buffer) break;
        }
    }
    flush(client);
}

bool Server::haveReadyClient() const {
    return std::any_of(clients_.begin(), clients_.end(),
                       [](const auto &c) { return !c->closed && c->session.ready(); });
}

void Server::scheduleNext() {
    if (source_.recordedPace()) {
        schedule_.advanceRecorded(source_.recordedInterval());
    } else {
        schedule_.advanceTick(options_.rate);
    }
    if (schedule_.never()) tellNever();
}

void Server::tellNever() {
    if (toldNever_) return;
    toldNever_ = true;
    const char *what = source_.recordedPace()
                           ? "--replay: the next row's time lies a century or more ahead"
                           : "--rate: one report a century or more apart";
    Diagnose(std::string(what) +
             "; no more reports will be sent (clients still get the current values)");
}

void Server::produceReports(Clock::time_point now) {
    if (options_.waitClient && source_.atPassStart() && !haveReadyClient()) {
        // The pass begins on the client's arrival, at its own pace from there.
        waitingForClient_ = true;
        schedule_.restart(now);
        return;
    }
    waitingForClient_ = false;
    schedule_.skipMissed(now);
    int produced = 0;
    while (schedule_.isDue(now) && produced < kMaxReportsPerPass &&
           !(options_.count && reportsSent_ >= *options_.count)) {
        if (options_.waitClient && produced > 0 && source_.atPassStart() && !haveReadyClient())
            break;
        std::string error;
        if (!source_.next(error)) {
            Diagnose("--replay: " + error + "; stopping");
            failed_ = true;
            return;
        }
        current_ = source_.values();
        haveCurrent_ = true;
        const wire::Timestamp time = wire::Now();
        const int count = static_cast<int>(current_.size());
        for (auto &client : clients_) {
            if (client->closed || !client->session.ready()) continue;
            // When this pass catches up on many ticks, a reader that keeps up
            // must not lose reports to coalescing just because they were
            // queued faster than the pass sends them.
            if (!client->sendBlocked && client->session.pendingSize() >= kCoalesceBound / 2)
                flush(*client);
            if (!client->closed) client->session.queueReport(current_.data(), count, time);
        }
        ++reportsSent_;
        ++produced;
        scheduleNext();
    }
    if (produced > 0) {
        for (auto &client : clients_) flush(*client);
    }
}

void Server::judgeCallBack(Client &client) {
    if (client.session.sentReports()) {
        // Two servers called back into each other would each take the other
        // for a client, for good.
        dropNoClient(client, "called back, but it sends reports of its own: a server, not a client",
                     CallBackLimiter::kServerRefusal);
        return;
    }
    if (client.onProbation && client.session.ready() && client.session.sentPings()) {
        client.onProbation = false;
    }
}

void Server::dropNoClient(Client &client, const std::string &why, std::chrono::seconds refusal) {
    callBacks_.provedNoClient(client.peer, refusal, Clock::now());
    drop(client, why + "; not called back again for " + std::to_string(refusal.count()) + " s");
}

bool Server::makeRoomForCallBack(const platform::SocketAddress *toHost, Clock::time_point now) {
    Client *oldest = nullptr;
    for (auto &c : clients_) {
        if (c->closed || !c->onProbation || now - c->startedAt < kEvictableAfter) continue;
        if (toHost && !c->peer.sameHost(*toHost)) continue;
        if (!oldest || c->startedAt < oldest->startedAt) oldest = c.get();
    }
    if (!oldest) return false;
    dropNoClient(*oldest,
                 "call-back gave way to a newer one: no client message in " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        now - oldest->startedAt)
                                        .count()) +
                     " ms",
                 CallBackLimiter::kNoClientRefusal);
    return true;
}

void Server::dropIdleClients(Clock::time_point now) {
    for (auto &client : clients_) {
        if (client->closed) continue;
        if (client->onProbation && now - client->startedAt >= kCallBackProbation) {
            dropNoClient(*client,
                         "called back, but no client message within " +
                             std::to_string(kCallBackProbation.count()) + " s",
                         CallBackLimiter::kNoClientRefusal);
        } else if (!client->session.ready() && now >= client->deadline) {
            drop(*client, "handshake timed out");
        } else if (client->session.pendingSize() > 0 && now - client->lastProgress >= kStallTimeout) {
            drop(*client, "dropped: took nothing for " + std::to_string(kStallTimeout.count()) +
                              " s");
        }
    }
}

void Server::tellDroppedReports(Clock::time_point now) {
    if (!droppedReports_.due(now)) return;
    for (auto &client : clients_) {
        const std::uint64_t total = client->session.reportsDropped();
        if (total == client->droppedTold) continue;
        droppedReports_.add(client->label, total - client->droppedTold);
        client->droppedTold = total;
    }
    const std::string line = droppedReports_.take(now);
    if (!line.empty()) Diagnose(line);
}

bool Server::finished(Clock::time_point now) const {
    if (options_.count && reportsSent_ >= *options_.count) return true;
    if (options_.seconds &&
        now - started_ >= std::chrono::duration<double>(*options_.seconds))
        return true;
    return false;
}

bool Server::run() {
    // Reports leave at their time only if the waits end at theirs.
    platform::UsePreciseTimers();
    started_ = now_();
    schedule_.restart(started_);
    if (!source_.recordedPace() && !(1 / options_.rate < ReportSchedule::kNeverSeconds)) tellNever();
    std::vector<platform::PollEntry> entries;
    while (!StopRequested()) {
        const auto now = now_();
        produceReports(now);
        if (failed_ || finished(now)) break;

        entries.clear();
        entries.push_back({&listener_, true, false});
        entries.push_back({&udp_, true, false});
        for (const auto &client : clients_) {
            platform::PollEntry entry;
            entry.socket = &client->socket;
            entry.wantRead = !client->connecting;
            entry.wantWrite = client->connecting || client->session.pendingSize() > 0;
            entries.push_back(entry);
        }
        // To the microsecond: a wait rounded up to whole milliseconds would
        // send each report late and the missed ones back to back.
        const auto wait =
            waitingForClient_ ? kMaxWait : schedule_.waitFrom(now_(), kMaxWait);
        if (platform::Poll(entries.data(), entries.size(), wait) < 0) {
            Diagnose("poll failed; going on");
        }

        if (entries[0].readable) acceptClients();
        if (entries[1].readable) readRequests();
        // Clients added just now are not in `entries`; they get their turn
        // in the next pass.
        const std::size_t polled = entries.size() - 2;
        for (std::size_t i = 0; i < polled && i < clients_.size(); ++i) {
            serviceClient(*clients_[i], entries[i + 2].readable, entries[i + 2].writable);
        }
        const auto after = now_();
        dropIdleClients(after);
        tellDroppedReports(after);
        selfCallBacks_.flush(after);
        limitedCallBacks_.flush(after);
        namedHosts_.flush(after);
        clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                      [](const auto &c) { return c->closed; }),
                       clients_.end());
    }
    drain();
    return !failed_;
}

void Server::drain() {
    const auto deadline = now_() + kDrainTime;
    std::vector<platform::PollEntry> entries;
    for (;;) {
        entries.clear();
        for (auto &client : clients_) {
            flush(*client);
            if (!client->closed && client->session.ready() && client->session.pendingSize() > 0)
                entries.push_back({&client->socket, false, true});
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - now_());
        if (entries.empty() || left.count() <= 0) break;
        platform::Poll(entries.data(), entries.size(),
                       static_cast<int>(std::min<long long>(left.count(), kMaxWaitMs)));
    }
    const auto now = now_();
    for (RepeatedEvent *event : {&selfCallBacks_, &limitedCallBacks_, &namedHosts_})
        event->flush(now, true);
    clients_.clear();
    listener_.close();
    udp_.close();
    Diagnose("stopped after " + std::to_string(reportsSent_) + " reports");
}

}  // namespace halvic::server
