#include "client_connection.h"

#include <utility>

#include "printable_text.h"
#include "server_diagnostics.h"

namespace halvic::server {

namespace {

// Per-pass bounds: each peer gets a fair, limited share of every pass.
constexpr int kReadsPerPass = 4;
constexpr std::size_t kReadChunk = 16 * 1024;

}  // namespace

ClientConnection::ClientConnection(platform::Socket socket, const platform::SocketAddress &peer,
                                   const std::string &device, Origin origin,
                                   platform::ConnectState state, Udp udp,
                                   UdpTargets &udpTargets, Clock::time_point now)
    : socket_(std::move(socket)),
      peer_(peer),
      label_(peer.toString()),
      session_(device),
      origin_(origin),
      udp_(udp),
      connecting_(state == platform::ConnectState::InProgress),
      startedAt_(now),
      handshakeDeadline_(now + (origin == Origin::CalledBack ? kCalledBackHandshakeTimeout
                                                             : kHandshakeTimeout)),
      lastProgress_(now),
      udpChannel_(udpTargets) {
    // A small kernel buffer too, so that coalescing, not the kernel, holds a
    // slow reader's backlog.
    socket_.limitSendBuffer(kClientSendBuffer);
    if (!connecting_) start(udp_);
}

void ClientConnection::start(Udp udp) {
    session_.start();
    if (!calledBack() || udp == Udp::TcpOnly) return;
    // As a stock server does on the connections it makes: a UDP socket of
    // our own, described to the client, so it may ask for its reports by
    // UDP.
    std::string error;
    if (!udpChannel_.open(socket_, error)) {
        if (!error.empty())
            Diagnose(label_ + ": no UDP channel (" + error + "); reports go over TCP");
        return;
    }
    session_.offerUdp(udpChannel_.port(), udpChannel_.address());
}

void ClientConnection::takeUdpRequest() {
    std::string host;
    std::uint16_t port = 0;
    if (!session_.takeUdpRequest(host, port)) return;
    std::string why;
    if (!udpChannel_.aim(host, port, peer_, why)) {
        Diagnose(label_ + ": its UDP description names " + why + "; not followed, reports " +
                 (session_.usingUdp() ? "still go to " + udpChannel_.target().toString()
                                      : std::string("stay on TCP")));
        return;
    }
    const bool first = !session_.usingUdp();
    session_.useUdp();
    if (first) Diagnose(label_ + ": reports go by UDP to " + udpChannel_.target().toString());
}

ClientConnection::Input ClientConnection::service(bool readable, bool writable) {
    Input input;
    if (closed_) return input;
    if (connecting_) {
        if (!readable && !writable) return input;
        std::string error;
        const auto state = socket_.checkConnect(error);
        if (state == platform::ConnectState::InProgress) return input;
        if (state == platform::ConnectState::Failed) {
            input.status = Input::Status::ConnectFailed;
            input.why = "call-back failed: " + error;
            return input;
        }
        connecting_ = false;
        input.connected = true;
        start(udp_);
    }
    if (writable) sendBlocked_ = false;
    if (!readable) return input;
    for (int i = 0; i < kReadsPerPass; ++i) {
        std::uint8_t buffer[kReadChunk];
        const auto result = socket_.receive(buffer, sizeof buffer);
        if (result.status == platform::IoStatus::WouldBlock) break;
        if (result.status == platform::IoStatus::Closed) {
            input.status = Input::Status::Closed;
            input.why = "disconnected";
            return input;
        }
        if (result.status == platform::IoStatus::Error) {
            input.status = Input::Status::Closed;
            input.why = "disconnected (connection reset)";
            return input;
        }
        input.received += result.bytes;
        std::string error, note;
        const auto event = session_.receive(buffer, result.bytes, error, note);
        if (!note.empty()) Diagnose(label_ + ": " + note);
        if (event == Session::Event::Failed) {
            input.status = Input::Status::Failed;
            input.why = error;
            return input;
        }
        takeUdpRequest();
        if (event == Session::Event::HandshakeComplete) {
            input.handshakeComplete = true;
            Diagnose(label_ + ": handshake complete");
        }
        if (result.bytes < sizeof buffer) break;
    }
    return input;
}

void ClientConnection::flush(Clock::time_point now) {
    if (!closed_ && (!session_.pendingDatagrams().empty() ||
                     !session_.pendingUdpDescriptions().empty()))
        udpChannel_.send(session_);
    while (!closed_ && !connecting_ && session_.pendingSize() > 0) {
        const auto result = socket_.send(session_.pendingData(), session_.pendingSize());
        if (result.status == platform::IoStatus::Ok) {
            session_.consume(result.bytes);
            lastProgress_ = now;
            sendBlocked_ = false;
        } else if (result.status == platform::IoStatus::WouldBlock) {
            sendBlocked_ = true;
            break;
        } else {
            // Most often the client has simply gone (a program that exits
            // with reports unread resets the connection); its input says so.
            std::uint8_t rest[512];
            const char *why = "connection lost while sending";
            for (int i = 0; i < kReadsPerPass; ++i) {
                const auto last = socket_.receive(rest, sizeof rest);
                if (last.status == platform::IoStatus::Ok) continue;
                if (last.status == platform::IoStatus::Closed) why = "disconnected";
                if (last.status == platform::IoStatus::Error) why = "disconnected (connection reset)";
                break;
            }
            close(why);
            return;
        }
    }
    if (session_.pendingSize() == 0) lastProgress_ = now;
    if (!closed_ && session_.overQueueLimit()) {
        close("dropped: not reading (more than " + std::to_string(kMaxQueuedBytes / 1024) +
              " KiB queued)");
    }
}

std::string ClientConnection::overdue(Clock::time_point now) const {
    if (!session_.ready() && now >= handshakeDeadline_) return "handshake timed out";
    if (session_.pendingSize() > 0 && now - lastProgress_ >= kStallTimeout)
        return "dropped: took nothing for " + std::to_string(kStallTimeout.count()) + " s";
    return {};
}

std::uint64_t ClientConnection::takeNewlyDropped() {
    const std::uint64_t total = session_.reportsDropped();
    const std::uint64_t added = total - droppedTold_;
    droppedTold_ = total;
    return added;
}

void ClientConnection::close(const std::string &why) {
    if (closed_) return;
    closed_ = true;
    socket_.close();
    udpChannel_.close();
    const std::uint64_t dropped = session_.reportsDropped();
    Diagnose(label_ + ": " + why +
             (dropped > 0 ? " (" + std::to_string(dropped) +
                                " queued reports were dropped for newer ones while it was slow)"
                          : ""));
}

}  // namespace halvic::server
