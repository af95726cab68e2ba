#include "tcp_relay.h"

#include "platform/socket.h"

#include <atomic>
#include <cstddef>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvic::testing {

using platform::ConnectState;
using platform::IoStatus;
using platform::PollEntry;
using platform::Socket;
using platform::SocketAddress;

namespace {

// Read no further from a side while this much of it waits for the other.
constexpr std::size_t kMostPending = 1u << 20;

// Bytes read from one side and not yet written to the other.
struct Direction {
    std::vector<std::uint8_t> pending;
};

struct Link {
    Socket downstream, upstream;
    bool connecting = true;
    bool downstreamDone = false, upstreamDone = false;  // closed or failed
    Direction toUpstream, toDownstream;
};

// Writes what it can of `pending`; false once the socket failed.
bool Flush(Socket &socket, Direction &direction) {
    while (!direction.pending.empty()) {
        const auto sent = socket.send(direction.pending.data(), direction.pending.size());
        if (sent.status == IoStatus::WouldBlock) return true;
        if (sent.status != IoStatus::Ok) return false;
        direction.pending.erase(direction.pending.begin(),
                                direction.pending.begin() + static_cast<std::ptrdiff_t>(sent.bytes));
    }
    return true;
}

// Reads what is there into `into`; false once the peer closed or failed.
// Reads only while little is pending, so a slow reader holds the other
// side back as a direct connection would.
bool Drain(Socket &socket, Direction &into) {
    std::uint8_t buffer[16384];
    while (into.pending.size() < kMostPending) {
        const auto got = socket.receive(buffer, sizeof buffer);
        if (got.status == IoStatus::WouldBlock) return true;
        if (got.status != IoStatus::Ok) return false;
        into.pending.insert(into.pending.end(), buffer, buffer + got.bytes);
    }
    return true;
}

}  // namespace

struct TcpRelay::Impl {
    Socket listener;
    std::uint16_t port = 0;
    std::atomic<std::uint16_t> upstream{0};
    std::atomic<std::size_t> accepted{0};
    std::atomic<bool> stopping{false};
    std::list<Link> links;  // the loop's own
    std::thread loop;

    void acceptPending() {
        for (;;) {
            Socket client = listener.accept(nullptr);
            if (!client.valid()) return;
            ++accepted;
            const std::uint16_t to = upstream.load();
            if (to == 0) {
                client.abort();
                continue;
            }
            Link link;
            link.downstream = std::move(client);
            SocketAddress address;
            std::string error;
            if (!platform::ParseNumericAddress("127.0.0.1", to, address) ||
                link.upstream.startConnect(address, error) == ConnectState::Failed) {
                link.downstream.abort();
                continue;
            }
            links.push_back(std::move(link));
        }
    }

    // One round for a link: false once it is over.
    bool serve(Link &link, const PollEntry &down, const PollEntry &up) {
        if (link.connecting) {
            if (!up.writable && !up.readable) return true;
            std::string error;
            const ConnectState state = link.upstream.checkConnect(error);
            if (state == ConnectState::InProgress) return true;
            if (state == ConnectState::Failed) {
                link.downstream.abort();
                return false;
            }
            link.connecting = false;
        }
        // A side that closed or failed ends the link once what it sent is
        // passed on: a VRPN peer never half-closes.
        if (down.readable && !link.downstreamDone)
            link.downstreamDone = !Drain(link.downstream, link.toUpstream);
        if (up.readable && !link.upstreamDone)
            link.upstreamDone = !Drain(link.upstream, link.toDownstream);
        if (!Flush(link.upstream, link.toUpstream) || !Flush(link.downstream, link.toDownstream))
            return false;
        return !(link.downstreamDone && link.toUpstream.pending.empty()) &&
               !(link.upstreamDone && link.toDownstream.pending.empty());
    }

    void run() {
        std::vector<PollEntry> entries;
        while (!stopping.load()) {
            entries.assign(1, PollEntry{});
            entries[0].socket = &listener;
            entries[0].wantRead = true;
            for (Link &link : links) {
                PollEntry down, up;
                down.socket = &link.downstream;
                up.socket = &link.upstream;
                if (link.connecting) {
                    up.wantWrite = true;
                } else {
                    down.wantRead = !link.downstreamDone && link.toUpstream.pending.size() < kMostPending;
                    up.wantRead = !link.upstreamDone && link.toDownstream.pending.size() < kMostPending;
                    down.wantWrite = !link.toDownstream.pending.empty();
                    up.wantWrite = !link.toUpstream.pending.empty();
                }
                entries.push_back(down);
                entries.push_back(up);
            }
            // Short, so that a stop is seen soon.
            if (platform::Poll(entries.data(), entries.size(), 50) < 0) continue;
            std::size_t i = 1;
            for (auto it = links.begin(); it != links.end(); i += 2) {
                if (serve(*it, entries[i], entries[i + 1])) {
                    ++it;
                } else {
                    it = links.erase(it);
                }
            }
            if (entries[0].readable) acceptPending();
        }
    }
};

TcpRelay::TcpRelay() : impl_(std::make_unique<Impl>()) {
    SocketAddress at;
    std::string error;
    if (!platform::ParseNumericAddress("127.0.0.1", 0, at) || !impl_->listener.listen(at, 16, error))
        throw std::runtime_error("tcp relay: " + error);
    SocketAddress bound;
    impl_->listener.localAddress(bound);
    impl_->port = bound.port();
    impl_->loop = std::thread([this] { impl_->run(); });
}

TcpRelay::~TcpRelay() {
    impl_->stopping = true;
    impl_->loop.join();
}

std::uint16_t TcpRelay::port() const { return impl_->port; }

void TcpRelay::setUpstream(std::uint16_t port) { impl_->upstream = port; }

std::size_t TcpRelay::accepted() const { return impl_->accepted.load(); }

}  // namespace halvic::testing
