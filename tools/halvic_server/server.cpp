#include "server.h"

#include <algorithm>
#include <utility>

#include "connect_request.h"
#include "diagnostics.h"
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
// After a stall longer than this (the process was stopped, the machine
// slept) the missed ticks are skipped instead of sent in one burst.
constexpr std::chrono::milliseconds kMaxLag{500};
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

Server::Server(Options options) : options_(std::move(options)), source_(options_) {}

Server::~Server() = default;

bool Server::open(std::string &error) {
    platform::SocketAddress at;
    if (!ResolveBindAddress(options_.bind, options_.port, at, error)) {
        error = "cannot use --bind " + options_.bind + ": " + error;
        return false;
    }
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
        if (udp_.bindUdp(udpAt, error)) return true;
        listener_.close();
    }
    return false;
}

void Server::addClient(platform::Socket socket, const platform::SocketAddress &peer,
                       bool connecting, const std::string &how) {
    if (clients_.size() >= kMaxClients) {
        Diagnose("refusing " + peer.toString() + ": already serving " +
                 std::to_string(kMaxClients) + " clients");
        return;
    }
    auto client = std::make_unique<Client>(Client{std::move(socket), peer,
                                                  Session(options_.name), connecting,
                                                  Clock::now() + kHandshakeTimeout,
                                                  peer.toString(), false});
    if (!connecting) client->session.start();
    Diagnose(how + " " + client->label);
    clients_.push_back(std::move(client));
}

void Server::acceptClients() {
    for (int i = 0; i < kAcceptsPerPass; ++i) {
        platform::SocketAddress peer;
        platform::Socket socket = listener_.accept(&peer);
        if (!socket.valid()) return;
        addClient(std::move(socket), peer, false, "TCP connection from");
    }
}

void Server::readRequests() {
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        std::uint8_t buffer[2048];
        platform::SocketAddress from;
        const auto result = udp_.receiveFrom(buffer, sizeof buffer, &from);
        if (result.status != platform::IoStatus::Ok) return;

        ConnectRequest request;
        platform::SocketAddress target;
        std::string error;
        if (!ParseConnectRequest(buffer, result.bytes, request, error) ||
            !CallBackAddress(request, from, target, error)) {
            Diagnose("ignoring connect request from " + from.toString() + ": " + error);
            continue;
        }
        // Stock clients repeat their request until the call-back arrives; one
        // call-back per client address is enough.
        const bool pending = std::any_of(clients_.begin(), clients_.end(), [&](const auto &c) {
            return !c->closed && !c->session.ready() && c->peer.sameHost(target) &&
                   c->peer.port() == target.port();
        });
        if (pending) continue;
        if (clients_.size() >= kMaxClients) {
            Diagnose("ignoring connect request from " + from.toString() + ": already serving " +
                     std::to_string(kMaxClients) + " clients");
            continue;
        }
        platform::Socket socket;
        const auto state = socket.startConnect(target, error);
        if (state == platform::ConnectState::Failed) {
            Diagnose("cannot call back " + target.toString() + ": " + error);
            continue;
        }
        addClient(std::move(socket), target,
                  state == platform::ConnectState::InProgress, "calling back");
    }
}

void Server::drop(Client &client, const std::string &why) {
    if (client.closed) return;
    client.closed = true;
    client.socket.close();
    Diagnose(client.label + ": " + why);
}

void Server::flush(Client &client) {
    while (!client.closed && !client.connecting && client.session.pendingSize() > 0) {
        const auto result =
            client.socket.send(client.session.pendingData(), client.session.pendingSize());
        if (result.status == platform::IoStatus::Ok) {
            client.session.consume(result.bytes);
        } else if (result.status == platform::IoStatus::WouldBlock) {
            break;
        } else {
            drop(client, "connection lost while sending");
            return;
        }
    }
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
            drop(client, "call-back failed: " + error);
            return;
        }
        client.connecting = false;
        client.session.start();
    }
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
                drop(client, "connection reset");
                return;
            }
            std::string error, note;
            const auto event = client.session.receive(buffer, result.bytes, error, note);
            if (!note.empty()) Diagnose(client.label + ": " + note);
            if (event == Session::Event::Failed) {
                drop(client, error);
                return;
            }
            if (event == Session::Event::HandshakeComplete) {
                // Newcomers get the current values at once instead of waiting
                // for the next change (a stock server would send nothing).
                if (haveCurrent_) {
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

void Server::produceReports(Clock::time_point now) {
    if (now - nextTick_ > kMaxLag) {
        tickBase_ = now;
        ticksSinceBase_ = 0;
        nextTick_ = now;
    }
    int produced = 0;
    while (now >= nextTick_ && produced < kMaxReportsPerPass &&
           !(options_.count && reportsSent_ >= *options_.count)) {
        current_ = source_.next();
        haveCurrent_ = true;
        const wire::Timestamp time = wire::Now();
        const int count = static_cast<int>(current_.size());
        for (auto &client : clients_) {
            if (!client->closed && client->session.ready())
                client->session.queueReport(current_.data(), count, time);
        }
        ++reportsSent_;
        ++produced;
        ++ticksSinceBase_;
        nextTick_ = tickBase_ + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(
                                        static_cast<double>(ticksSinceBase_) / options_.rate));
    }
    if (produced > 0) {
        for (auto &client : clients_) flush(*client);
    }
}

bool Server::finished(Clock::time_point now) const {
    if (options_.count && reportsSent_ >= *options_.count) return true;
    if (options_.seconds &&
        now - started_ >= std::chrono::duration<double>(*options_.seconds))
        return true;
    return false;
}

void Server::run() {
    started_ = Clock::now();
    tickBase_ = started_;
    ticksSinceBase_ = 0;
    nextTick_ = started_;
    std::vector<platform::PollEntry> entries;
    while (!StopRequested()) {
        const auto now = Clock::now();
        produceReports(now);
        if (finished(now)) break;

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
        const auto untilTick =
            std::chrono::duration_cast<std::chrono::microseconds>(nextTick_ - Clock::now());
        int waitMs = static_cast<int>((untilTick.count() + 999) / 1000);
        waitMs = std::clamp(waitMs, 0, kMaxWaitMs);
        if (platform::Poll(entries.data(), entries.size(), waitMs) < 0) {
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
        const auto after = Clock::now();
        for (auto &client : clients_) {
            if (!client->closed && !client->session.ready() && after >= client->deadline)
                drop(*client, "handshake timed out");
        }
        clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                      [](const auto &c) { return c->closed; }),
                       clients_.end());
    }
    drain();
}

void Server::drain() {
    const auto deadline = Clock::now() + kDrainTime;
    std::vector<platform::PollEntry> entries;
    for (;;) {
        entries.clear();
        for (auto &client : clients_) {
            flush(*client);
            if (!client->closed && client->session.ready() && client->session.pendingSize() > 0)
                entries.push_back({&client->socket, false, true});
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now());
        if (entries.empty() || left.count() <= 0) break;
        platform::Poll(entries.data(), entries.size(),
                       static_cast<int>(std::min<long long>(left.count(), kMaxWaitMs)));
    }
    clients_.clear();
    listener_.close();
    udp_.close();
    Diagnose("stopped after " + std::to_string(reportsSent_) + " reports");
}

}  // namespace halvic::server
