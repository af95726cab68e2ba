#include "scripted_server.h"

#include "platform/socket.h"
#include "socket_calls.h"

#include <condition_variable>
#include <stdexcept>
#include <string>

namespace halvic::testing {

using platform::IoStatus;
using platform::PollEntry;
using platform::Socket;
using platform::SocketAddress;
using Clock = std::chrono::steady_clock;

ScriptStep ScriptStep::send(std::vector<std::uint8_t> bytes) {
    ScriptStep step;
    step.kind = Kind::Send;
    step.bytes = std::move(bytes);
    return step;
}
ScriptStep ScriptStep::flood(std::vector<std::uint8_t> bytes, std::chrono::milliseconds duration) {
    ScriptStep step;
    step.kind = Kind::Flood;
    step.bytes = std::move(bytes);
    step.duration = duration;
    return step;
}
ScriptStep ScriptStep::pause(std::chrono::milliseconds duration) {
    ScriptStep step;
    step.kind = Kind::Pause;
    step.duration = duration;
    return step;
}
ScriptStep ScriptStep::close() {
    ScriptStep step;
    step.kind = Kind::Close;
    return step;
}
ScriptStep ScriptStep::reset() {
    ScriptStep step;
    step.kind = Kind::Reset;
    return step;
}

namespace {

// Every wait in here is sliced this finely, so a stopping server is never
// held up for longer.
constexpr int kSliceMs = 10;
// After a flood's time is up, a partly written copy is finished if the
// client reads within this time, so the stream stays whole messages.
constexpr auto kFloodGrace = std::chrono::milliseconds(500);
// After an orderly close, how long the client gets to close its side.
constexpr auto kCloseLinger = std::chrono::seconds(2);

}  // namespace

struct ScriptedServer::Impl {
    std::vector<ScriptStep> script;
    Socket listener;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> accepted{0};

    mutable std::mutex mutex;  // guards `received` and `connections`
    std::vector<std::uint8_t> received;
    std::vector<std::thread> connections;
    std::thread acceptor;

    void acceptLoop() {
        while (!stopping) {
            PollEntry entry;
            entry.socket = &listener;
            entry.wantRead = true;
            if (platform::Poll(&entry, 1, kSliceMs) <= 0) continue;
            Socket client = listener.accept(nullptr);
            if (!client.valid()) continue;
            ++accepted;
            std::lock_guard<std::mutex> lock(mutex);
            connections.emplace_back(
                [this](Socket s) { play(s); }, std::move(client));
        }
    }

    // Reads whatever has arrived; false once the client is gone.
    bool drain(Socket &socket) {
        std::uint8_t buffer[4096];
        for (;;) {
            platform::IoResult r = socket.receive(buffer, sizeof buffer);
            if (r.status == IoStatus::WouldBlock) return true;
            if (r.status != IoStatus::Ok) return false;
            std::lock_guard<std::mutex> lock(mutex);
            received.insert(received.end(), buffer, buffer + r.bytes);
        }
    }

    // Waits up to one slice for input or (when asked) room to write, and
    // reads what came. False once the client is gone.
    bool wait(Socket &socket, bool wantWrite, bool &writable, int timeoutMs = kSliceMs) {
        PollEntry entry;
        entry.socket = &socket;
        entry.wantRead = true;
        entry.wantWrite = wantWrite;
        writable = false;
        if (platform::Poll(&entry, 1, timeoutMs) < 0) return false;
        writable = entry.writable;
        return !entry.readable || drain(socket);
    }

    // Writes from `data` until everything is written, `deadline` passes, the
    // client goes away or the server stops. Returns the bytes written.
    std::size_t write(Socket &socket, const std::uint8_t *data, std::size_t size,
                      Clock::time_point deadline, bool &alive) {
        std::size_t done = 0;
        bool writable = true;
        while (done < size && alive && !stopping && Clock::now() < deadline) {
            if (writable) {
                platform::IoResult r = socket.send(data + done, size - done);
                if (r.status == IoStatus::Error) {
                    alive = false;
                    break;
                }
                if (r.status == IoStatus::Ok) {
                    done += r.bytes;
                    continue;
                }
            }
            alive = wait(socket, true, writable);
        }
        return done;
    }

    void flood(Socket &socket, const ScriptStep &step, bool &alive) {
        if (step.bytes.empty()) {
            pause(socket, step.duration, alive);
            return;
        }
        const auto end = Clock::now() + step.duration;
        std::size_t offset = 0;
        while (alive && !stopping && Clock::now() < end) {
            offset += write(socket, step.bytes.data() + offset, step.bytes.size() - offset, end, alive);
            if (offset == step.bytes.size()) offset = 0;
        }
        if (offset != 0)
            write(socket, step.bytes.data() + offset, step.bytes.size() - offset,
                  Clock::now() + kFloodGrace, alive);
    }

    void pause(Socket &socket, std::chrono::milliseconds duration, bool &alive) {
        const auto end = Clock::now() + duration;
        bool writable;
        while (alive && !stopping && Clock::now() < end) alive = wait(socket, false, writable);
    }

    void play(Socket &socket) {
        bool alive = true;
        for (const ScriptStep &step : script) {
            if (!alive || stopping) break;
            switch (step.kind) {
            case ScriptStep::Kind::Send:
                write(socket, step.bytes.data(), step.bytes.size(), Clock::time_point::max(), alive);
                break;
            case ScriptStep::Kind::Flood:
                flood(socket, step, alive);
                break;
            case ScriptStep::Kind::Pause:
                pause(socket, step.duration, alive);
                break;
            case ScriptStep::Kind::Close:
                // FIN first, then keep reading for a while: closing with
                // unread input would send a reset instead.
                drain(socket);
                ShutdownSend(socket);
                pause(socket, std::chrono::duration_cast<std::chrono::milliseconds>(kCloseLinger), alive);
                socket.close();
                return;
            case ScriptStep::Kind::Reset:
                socket.abort();
                return;
            }
        }
        bool writable;
        while (alive && !stopping) alive = wait(socket, false, writable);
    }
};

ScriptedServer::ScriptedServer(std::vector<ScriptStep> script) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    SocketAddress at;
    platform::ParseNumericAddress("127.0.0.1", 0, at);
    std::string error;
    if (!impl_->listener.listen(at, 16, error))
        throw std::runtime_error("scripted server: " + error);
    SocketAddress bound;
    impl_->listener.localAddress(bound);
    impl_->port = bound.port();
    impl_->acceptor = std::thread([this] { impl_->acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    impl_->stopping = true;
    impl_->acceptor.join();
    // The acceptor has ended, so the list no longer grows.
    for (std::thread &t : impl_->connections) t.join();
}

std::uint16_t ScriptedServer::port() const { return impl_->port; }

std::string ScriptedServer::address(const std::string &device) const {
    return device + "@127.0.0.1:" + std::to_string(impl_->port);
}

std::size_t ScriptedServer::connectionsAccepted() const { return impl_->accepted; }

std::vector<std::uint8_t> ScriptedServer::received() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->received;
}

}  // namespace halvic::testing
