/*
 * Plays the client's side as a state machine that goes from Waiting through CookiePending to
 * Connected and moves on only inside service(). The constructor opens the listener and sends the
 * first request; later passes take the call-back, trade cookies and read frames. Both readers pass
 * whole frames to handle(), which learns names from descriptions and judges reports by them. A TCP
 * stream that ends or cannot be parsed goes through drop() back to Waiting. The name tables and
 * input buffer start afresh with each connection, while the counters and values run on across
 * them.
 */
#include "stock_like_client.h"

#include <utility>

#include <gtest/gtest.h>

#include "vrpn_bytes.h"
#include "wire.h"

namespace halvic::testing {

namespace wire = vrpn::wire;

namespace {

// A stock client lobs its request again every couple of seconds while no
// call-back has come.
constexpr auto kAskAgain = std::chrono::seconds(2);

}  // namespace

StockLikeClient::StockLikeClient(std::uint16_t serverPort, Options options)
    : options_(std::move(options)) {
    std::string error;
    platform::SocketAddress at;
    EXPECT_TRUE(platform::ParseNumericAddress("127.0.0.1", serverPort, server_));
    EXPECT_TRUE(platform::ParseNumericAddress(options_.host, 0, at)) << options_.host;
    // Port 0 lets the system choose, so the port is read back below. This must come before ask(),
    // whose request names that port.
    EXPECT_TRUE(listener_.listen(at, 4, error)) << error;
    platform::SocketAddress bound;
    listener_.localAddress(bound);
    listenPort_ = bound.port();
    if (options_.udp) {
        EXPECT_TRUE(udp_.bindUdp(at, error)) << error;
        udp_.localAddress(bound);
        udpPort_ = bound.port();
    }
    // From the connection's constructor, before any mainloop().
    ask();
}

void StockLikeClient::ask() {
    // From a socket on its own address, as the call-back must come back there.
    platform::SocketAddress from;
    platform::ParseNumericAddress(options_.host, 0, from);
    platform::Socket socket;
    std::string error;
    const std::string request = options_.host + " " + std::to_string(listenPort_) + '\0';
    if (socket.bindUdp(from, error)) socket.sendTo(request.data(), request.size(), server_);
    askedAt_ = Clock::now();
}

void StockLikeClient::service() {
    if (state_ == State::Waiting) {
        accept();
        // A call-back just taken has changed the state, so the same pass goes on to read from it.
        if (state_ == State::Waiting) {
            if (Clock::now() - askedAt_ >= kAskAgain) ask();
            return;
        }
    }
    if (state_ == State::Connected) readUdp();
    readTcp();
}

void StockLikeClient::accept() {
    tcp_ = listener_.accept(nullptr);
    if (!tcp_.valid()) return;
    ++connections_;
    state_ = State::CookiePending;
    // Ids hold for one connection only, and a partial frame of the last one would garble this
    // one's cookie.
    in_.clear();
    senders_.clear();
    types_.clear();
    const Bytes cookie = Cookie();
    tcp_.send(cookie.data(), cookie.size());
}

void StockLikeClient::readTcp() {
    for (;;) {
        std::uint8_t buffer[16 * 1024];
        const auto result = tcp_.receive(buffer, sizeof buffer);
        if (result.status == platform::IoStatus::WouldBlock) break;
        if (result.status != platform::IoStatus::Ok) return drop();
        in_.insert(in_.end(), buffer, buffer + result.bytes);
    }
    std::size_t used = 0;
    if (state_ == State::CookiePending) {
        // A partial cookie stays in in_ for the next pass.
        if (in_.size() < wire::kCookieSize) return;
        if (wire::CheckCookie(in_.data()) != wire::CookieCheck::Ok) return drop();
        used = wire::kCookieSize;
        // Its UDP socket first of all, then its sender and types, and the
        // ping of this connection.
        Bytes out;
        if (options_.udp) wire::AppendUdpDescription(out, udpPort_, options_.host, wire::Now(), 0);
        out = Concat({out, Description(wire::kSenderDescription, 0, options_.device),
                      Description(wire::kTypeDescription, 0, std::string(wire::kPingType))});
        if (options_.pings) out = Concat({out, Ping(0, 0)});
        tcp_.send(out.data(), out.size());
        state_ = State::Connected;
    }
    // Starts right behind a cookie just checked, as frames may have come with it. Only whole
    // frames advance `used`: of 100 bytes holding frames of 40, 40 and a part of 20, the last 20
    // stay.
    for (;;) {
        wire::Frame frame;
        const auto status = wire::ParseFrame(in_.data() + used, in_.size() - used, frame);
        if (status == wire::FrameStatus::Malformed) return drop();
        if (status == wire::FrameStatus::NeedMore) break;
        handle(in_.data() + used, frame.wireSize);
        used += frame.wireSize;
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(used));
}

void StockLikeClient::readUdp() {
    if (!udp_.valid()) return;
    for (;;) {
        std::uint8_t datagram[2048];
        const auto result = udp_.receiveFrom(datagram, sizeof datagram, nullptr);
        if (result.status != platform::IoStatus::Ok) return;
        // A datagram may hold several frames. Unlike on TCP, a cut-off tail is discarded, not kept
        // for the next read.
        for (std::size_t at = 0; at < result.bytes;) {
            wire::Frame frame;
            if (wire::ParseFrame(datagram + at, result.bytes - at, frame) !=
                wire::FrameStatus::Complete)
                break;
            handle(datagram + at, frame.wireSize);
            at += frame.wireSize;
        }
    }
}

void StockLikeClient::handle(const std::uint8_t *data, std::size_t size) {
    wire::Frame frame;
    if (wire::ParseFrame(data, size, frame) != wire::FrameStatus::Complete) return;
    const auto &header = frame.header;
    if (header.type == wire::kSenderDescription || header.type == wire::kTypeDescription) {
        std::string_view name;
        if (header.sender < 0 || header.sender > 1000 ||
            !wire::DecodeDescription(frame.payload, frame.payloadLength, name))
            return;
        auto &table = header.type == wire::kSenderDescription ? senders_ : types_;
        const auto id = static_cast<std::size_t>(header.sender);
        // Ids may come in any order: id 3 in an empty table leaves 0 to 2 as empty names, which
        // count as undescribed below.
        if (table.size() <= id) table.resize(id + 1);
        table[id] = std::string(name);
        return;
    }
    // Other system messages have negative types and no description, so they must not reach
    // undescribed_.
    if (header.type < 0) return;
    const auto named = [](const std::vector<std::string> &table, std::int32_t id) {
        return id >= 0 && static_cast<std::size_t>(id) < table.size() ? table[static_cast<std::size_t>(id)]
                                                                       : std::string();
    };
    const std::string sender = named(senders_, header.sender), type = named(types_, header.type);
    if (sender.empty() || type.empty()) {
        ++undescribed_;
        return;
    }
    if (sender != options_.device || type != wire::kAnalogChannelType) return;
    if (frame.payloadLength < 16) return;
    // After the count, channel 0.
    const double value = wire::ReadF64(frame.payload + 8);
    // Counts breaks, not lost reports: 5 then 8 adds one. A repeat, a step back or a restart after
    // a reconnect adds one too.
    if (lastValue_ && value != *lastValue_ + 1) ++gaps_;
    if (!firstValue_) firstValue_ = value;
    lastValue_ = value;
    values_.push_back(value);
    ++reports_;
}

void StockLikeClient::drop() {
    // As a stock client's dropped connection: back to listening, asking
    // again at the next turn, and a new ping on the next connection.
    tcp_.close();
    state_ = State::Waiting;
    // Backdated by the full wait, so the next pass asks at once unless a call-back is already
    // there.
    askedAt_ = Clock::now() - kAskAgain;
}

}  // namespace halvic::testing
