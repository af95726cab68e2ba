#include "analog_test_server.h"

#include "platform/socket.h"
#include "session.h"
#include "vrpn_bytes.h"
#include "wire.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace halvic::testing {

namespace wire = halvic::vrpn::wire;
using platform::IoStatus;
using platform::PollEntry;
using platform::Socket;
using platform::SocketAddress;
using Clock = std::chrono::steady_clock;

namespace {

// How long sendReport and friends wait for slow clients before giving up.
constexpr auto kFlushWait = std::chrono::seconds(2);
// Above the ids halvic-server's session gives its own senders.
constexpr std::int32_t kDescribedBackSender = 9;

struct Client {
    Socket socket;
    // halvic-server's own session does the handshake, the client's
    // descriptions and the pongs; this server adds the reports and raw bytes
    // a test asks for, and its own output queue, so that nothing is ever
    // coalesced away.
    server::Session session;
    std::vector<std::uint8_t> output;  // not yet written; front first
    std::uint64_t queuedTotal = 0;     // bytes ever queued
    std::uint64_t sentTotal = 0;       // bytes ever written
    bool closed = false;
    bool describedBack = false;

    explicit Client(const std::string &device) : session(device) {}

    void queue(const std::uint8_t *bytes, std::size_t size) {
        output.insert(output.end(), bytes, bytes + size);
        queuedTotal += size;
    }
    void queue(const std::vector<std::uint8_t> &bytes) { queue(bytes.data(), bytes.size()); }
};

}  // namespace

struct AnalogTestServer::Impl {
    std::string device;
    Socket listener;
    Socket wakeSocket;  // a datagram to itself ends the poll wait early
    SocketAddress wakeAddress;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Client>> clients;  // created and destroyed by the loop only
    bool stopping = false;
    std::uint64_t dropsRequested = 0, dropsDone = 0;
    std::size_t pongs = 0;
    bool answerPings = true;
    std::string describedBack;  // a sender name described to every client
    std::size_t accepted = 0;
    std::vector<std::uint8_t> received;
    std::thread loop;

    void wake() {
        const std::uint8_t byte = 0;
        wakeSocket.sendTo(&byte, 1, wakeAddress);
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            if (dropsDone != dropsRequested) {
                // Read what is pending first: closing with unread input
                // would reset the connection instead of closing it.
                for (auto &c : clients) readFrom(*c);
                clients.clear();
                dropsDone = dropsRequested;
                changed.notify_all();
            }
            std::vector<PollEntry> entries(clients.size() + 2);
            entries[0].socket = &listener;
            entries[0].wantRead = true;
            entries[1].socket = &wakeSocket;
            entries[1].wantRead = true;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                entries[i + 2].socket = &clients[i]->socket;
                entries[i + 2].wantRead = true;
                entries[i + 2].wantWrite = !clients[i]->output.empty();
            }
            lock.unlock();
            // Sockets are only created and destroyed on this thread, so the
            // entries stay valid while the lock is released.
            platform::Poll(entries.data(), entries.size(), 100);
            lock.lock();

            if (entries[1].readable) {
                std::uint8_t scratch[64];
                while (wakeSocket.receiveFrom(scratch, sizeof scratch, nullptr).status == IoStatus::Ok) {
                }
            }
            for (std::size_t i = 0; i < clients.size(); ++i) {
                Client &c = *clients[i];
                if (entries[i + 2].readable) readFrom(c);
                flush(c);
            }
            if (entries[0].readable) acceptAll();
            for (auto it = clients.begin(); it != clients.end();)
                it = (*it)->closed ? clients.erase(it) : it + 1;
            changed.notify_all();
        }
        clients.clear();
    }

    void acceptAll() {
        for (;;) {
            Socket s = listener.accept(nullptr);
            if (!s.valid()) return;
            ++accepted;
            auto c = std::make_unique<Client>(device);
            c->socket = std::move(s);
            // A stock server writes its cookie at once, without waiting for
            // the client's; its descriptions follow the client's cookie.
            c->session.start();
            takeSessionOutput(*c);
            flush(*c);
            clients.push_back(std::move(c));
        }
    }

    void close(Client &c) {
        c.closed = true;
        c.socket.close();
    }

    void flush(Client &c) {
        while (!c.closed && !c.output.empty()) {
            platform::IoResult r = c.socket.send(c.output.data(), c.output.size());
            if (r.status == IoStatus::WouldBlock) return;
            if (r.status != IoStatus::Ok) {
                close(c);
                return;
            }
            c.output.erase(c.output.begin(), c.output.begin() + static_cast<std::ptrdiff_t>(r.bytes));
            c.sentTotal += r.bytes;
        }
    }

    void readFrom(Client &c) {
        std::uint8_t buffer[8192];
        while (!c.closed) {
            platform::IoResult r = c.socket.receive(buffer, sizeof buffer);
            if (r.status == IoStatus::WouldBlock) break;
            if (r.status != IoStatus::Ok) {
                close(c);
                return;
            }
            received.insert(received.end(), buffer, buffer + r.bytes);
            std::string error, note;
            if (c.session.receive(buffer, r.bytes, error, note) ==
                server::Session::Event::Failed) {
                close(c);  // what a real server does with a bad cookie or message
                return;
            }
            takeSessionOutput(c);
        }
    }

    // Moves what the session queued (cookie, descriptions, pongs) into the
    // client's own queue, leaving out the pongs while pings go unanswered.
    // After the cookie the session's output is whole messages only.
    void takeSessionOutput(Client &c) {
        const std::uint8_t *data = c.session.pendingData();
        const std::size_t size = c.session.pendingSize();
        if (!c.session.ready()) {
            c.queue(data, size);
        } else {
            for (std::size_t at = 0; at < size;) {
                wire::Frame frame;
                if (wire::ParseFrame(data + at, size - at, frame) != wire::FrameStatus::Complete) {
                    c.queue(data + at, size - at);  // cannot happen; sent as it is
                    break;
                }
                const bool pong = frame.header.sender == server::kDeviceSenderId &&
                                  frame.header.type == server::kPongTypeId;
                if (!pong || answerPings) c.queue(data + at, frame.wireSize);
                if (pong && answerPings) ++pongs;
                at += frame.wireSize;
            }
        }
        c.session.consume(size);
        if (!describedBack.empty() && c.session.ready() && !c.describedBack) {
            c.describedBack = true;
            c.queue(Description(wire::kSenderDescription, kDescribedBackSender, describedBack));
        }
    }

    // Queues `bytes` for the chosen clients, then waits (bounded) until
    // they have been written or the clients are gone.
    void deliver(const std::vector<std::uint8_t> &bytes, bool handshakenOnly) {
        std::unique_lock<std::mutex> lock(mutex);
        std::vector<std::pair<Client *, std::uint64_t>> targets;
        for (auto &c : clients) {
            if (c->closed || (handshakenOnly && !c->session.ready())) continue;
            c->queue(bytes);
            targets.emplace_back(c.get(), c->queuedTotal);
        }
        wake();
        changed.wait_until(lock, Clock::now() + kFlushWait, [&] {
            for (auto &[client, mark] : targets) {
                bool present = false;
                for (auto &c : clients)
                    if (c.get() == client) present = !c->closed && c->sentTotal < mark;
                if (present) return false;
            }
            return true;
        });
    }
};

AnalogTestServer::AnalogTestServer(std::string device, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
    impl_->device = std::move(device);
    std::string error;
    SocketAddress at;
    platform::ParseNumericAddress("127.0.0.1", port, at);
    if (!impl_->listener.listen(at, 16, error)) throw std::runtime_error("analog test server: " + error);
    SocketAddress bound;
    impl_->listener.localAddress(bound);
    impl_->port = bound.port();
    platform::ParseNumericAddress("127.0.0.1", 0, at);
    if (!impl_->wakeSocket.bindUdp(at, error)) throw std::runtime_error("analog test server: " + error);
    impl_->wakeSocket.localAddress(impl_->wakeAddress);
    impl_->loop = std::thread([this] { impl_->run(); });
}

AnalogTestServer::~AnalogTestServer() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
        impl_->wake();
    }
    impl_->loop.join();
}

std::uint16_t AnalogTestServer::port() const { return impl_->port; }

std::string AnalogTestServer::address() const {
    return impl_->device + "@127.0.0.1:" + std::to_string(impl_->port);
}

bool AnalogTestServer::waitForClients(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        std::size_t ready = 0;
        for (auto &c : impl_->clients) ready += (!c->closed && c->session.ready()) ? 1 : 0;
        return ready >= count;
    });
}

bool AnalogTestServer::waitForNoClients(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->clients.empty(); });
}

std::size_t AnalogTestServer::clientCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::size_t ready = 0;
    for (auto &c : impl_->clients) ready += (!c->closed && c->session.ready()) ? 1 : 0;
    return ready;
}

void AnalogTestServer::sendReport(const std::vector<double> &channels) {
    sendReport(static_cast<double>(channels.size()), channels);
}

void AnalogTestServer::sendReport(double count, const std::vector<double> &channels) {
    impl_->deliver(Message(kDeviceSenderId, kAnalogTypeId, AnalogPayload(count, channels)), true);
}

void AnalogTestServer::sendRaw(const std::vector<std::uint8_t> &bytes) { impl_->deliver(bytes, false); }

void AnalogTestServer::dropClients() {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    const std::uint64_t ticket = ++impl_->dropsRequested;
    impl_->wake();
    impl_->changed.wait_for(lock, kFlushWait, [&] { return impl_->dropsDone >= ticket; });
}

std::size_t AnalogTestServer::pongsSent() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->pongs;
}

void AnalogTestServer::describeBack(const std::string &name) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->describedBack = name;
}

void AnalogTestServer::answerPings(bool answer) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->answerPings = answer;
}

std::size_t AnalogTestServer::connectionsAccepted() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->accepted;
}

std::vector<std::uint8_t> AnalogTestServer::received() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->received;
}

}  // namespace halvic::testing
