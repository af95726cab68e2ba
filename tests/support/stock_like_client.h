// A client that comes to a server the way a stock VRPN client does on the
// connect-request path, over real loopback sockets, at the pace its test
// sets: it listens and sends its UDP connect request when it is built, but
// takes the call-back, sends its cookie, its descriptions and its one ping
// of the connection only in a service pass (its mainloop()), which the
// test may call seconds later. In each pass it reads its UDP socket before
// its TCP one and drops a message from a sender or of a type not yet
// described, as a stock client does.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace halvic::testing {

class StockLikeClient {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::string host = "127.0.0.1";  // its listener and the source of its requests
        std::string device = "iOS0";
        // A remote object pings once per connection; a bare connection
        // (a message printer) never does.
        bool pings = true;
        // Asks for its reports on a UDP socket of its own.
        bool udp = false;
    };

    // Listens and sends the connect request to 127.0.0.1:serverPort.
    StockLikeClient(std::uint16_t serverPort, Options options);
    StockLikeClient(const StockLikeClient &) = delete;
    StockLikeClient &operator=(const StockLikeClient &) = delete;

    // One pass: takes a waiting call-back (or asks again every 2 s while
    // none came), completes the handshake, and reads what arrived.
    void service();
    // Passes until `done()` or `timeout`, `gap` apart.
    template <typename Done>
    bool serviceUntil(Done done, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds gap = std::chrono::milliseconds(1));

    bool connected() const { return state_ == State::Connected; }
    // Connections the server made to it, this one included.
    int connections() const { return connections_; }
    std::uint64_t reports() const { return reports_; }
    // Channel 0 of the first and the latest report taken.
    std::optional<double> firstValue() const { return firstValue_; }
    std::optional<double> lastValue() const { return lastValue_; }
    // Reports it dropped: they came before their sender's or type's
    // description.
    std::uint64_t undescribed() const { return undescribed_; }
    // A report taken whose channel 0 was not one above the one before
    // (over TCP alone, a report lost; with UDP, also one that overtook
    // another across the channels).
    std::uint64_t gaps() const { return gaps_; }
    // Channel 0 of every report taken, in the order taken.
    const std::vector<double> &values() const { return values_; }

private:
    enum class State { Waiting, CookiePending, Connected };

    void ask();
    void accept();
    void readTcp();
    void readUdp();
    void handle(const std::uint8_t *data, std::size_t size);
    void drop();

    Options options_;
    platform::SocketAddress server_;
    platform::Socket listener_;
    std::uint16_t listenPort_ = 0;
    platform::Socket udp_;
    std::uint16_t udpPort_ = 0;
    platform::Socket tcp_;
    State state_ = State::Waiting;
    Clock::time_point askedAt_;
    std::vector<std::uint8_t> in_;
    std::vector<std::string> senders_, types_;
    int connections_ = 0;
    std::uint64_t reports_ = 0, undescribed_ = 0, gaps_ = 0;
    std::optional<double> firstValue_, lastValue_;
    std::vector<double> values_;
};

template <typename Done>
bool StockLikeClient::serviceUntil(Done done, std::chrono::milliseconds timeout,
                                   std::chrono::milliseconds gap) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        service();
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        platform::PollEntry entries[3];
        std::size_t count = 0;
        for (platform::Socket *socket : {&listener_, &tcp_, &udp_}) {
            if (socket->valid()) entries[count++] = {socket, true, false};
        }
        platform::Poll(entries, count, static_cast<int>(gap.count()));
    }
}

}  // namespace halvic::testing
