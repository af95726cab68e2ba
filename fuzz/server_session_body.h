// The server session fuzz body: one client connection of halvic-server fed
// from a byte stream, shared by the libFuzzer target and the test that
// replays the named regression inputs in every ordinary build.
//
// Input layout:
//   byte 0      flags: bit 0 puts a valid client cookie before the stream
//   bytes 1..3  chunk keys: how the stream is cut into receive() calls
//   bytes 4..7  action keys: what the server does between two calls
//   the rest    the bytes "the client" sends
// Chunk key k gives k + 1 bytes for k < 192, otherwise (k - 191) * 512
// bytes. Action key a queues a % 8 reports of (a / 8) % 4 * 40 channels and
// then lets the socket take a / 32 * 997 bytes (7 * 997: everything), so
// coalescing meets messages partly sent. Once the session fails or passes
// its queue limit the connection ends, as the server would drop it.
// Everything the session ever sends is checked at the end: our cookie, then
// whole messages of ours only, one pong per answered ping, every queued
// report either sent or counted as dropped, the newest one always sent.
// Any broken invariant aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "body_support.h"
#include "session.h"
#include "wire.h"

namespace halvic::fuzz {

namespace server_session_detail {

inline void Require(bool ok, const char *what) {
    if (!ok) InvariantBroken("server session", what);
}

struct Tally {
    std::uint64_t reportsQueued = 0;  // while the session was ready
    double newest = -1;               // channel 0 of the newest queued report
};

// Checks the whole stream the client would have read.
inline void CheckStream(const std::vector<std::uint8_t> &stream, const server::Session &session,
                        const Tally &tally) {
    namespace w = vrpn::wire;
    std::uint8_t cookie[w::kCookieSize];
    w::WriteCookie(cookie);
    Require(stream.size() >= w::kCookieSize &&
                std::memcmp(stream.data(), cookie, w::kCookieSize) == 0,
            "the stream starts with our cookie");
    std::size_t at = w::kCookieSize;
    std::uint64_t pongs = 0, reports = 0;
    double lastReport = -1;
    while (at < stream.size()) {
        w::Frame frame;
        Require(w::ParseFrame(stream.data() + at, stream.size() - at, frame) ==
                    w::FrameStatus::Complete,
                "the stream is whole messages");
        const auto &h = frame.header;
        if (h.type == w::kSenderDescription || h.type == w::kTypeDescription) {
            std::string_view name;
            Require(w::DecodeDescription(frame.payload, frame.payloadLength, name),
                    "our descriptions decode");
        } else if (h.type == server::kPongTypeId) {
            Require(h.sender == server::kDeviceSenderId && frame.payloadLength == 0,
                    "a pong is header-only, from the device");
            ++pongs;
        } else {
            Require(h.type == server::kAnalogTypeId && h.sender == server::kDeviceSenderId,
                    "the only other messages are the device's reports");
            int count = 0;
            double channels[w::kMaxChannels];
            Require(w::DecodeAnalogReport(frame.payload, frame.payloadLength, count, channels),
                    "our reports decode");
            Require(count > 0 && channels[0] > lastReport, "reports keep their order");
            lastReport = channels[0];
            ++reports;
        }
        at += frame.wireSize;
    }
    Require(pongs == session.pingsAnswered(), "one pong per ping answered");
    Require(reports + session.reportsDropped() == tally.reportsQueued,
            "every report is sent or counted as dropped");
    Require(tally.reportsQueued == 0 || lastReport == tally.newest,
            "the newest report is never dropped");
}

}  // namespace server_session_detail

inline void RunServerSession(const std::uint8_t *data, std::size_t size) {
    namespace d = server_session_detail;
    namespace w = vrpn::wire;
    constexpr std::size_t kHeader = 8;
    if (size < kHeader) return;
    const bool withCookie = (data[0] & 1) != 0;
    const std::uint8_t *chunkKeys = data + 1;
    const std::uint8_t *actionKeys = data + 4;
    const std::uint8_t *input = data + kHeader;
    const std::size_t inputSize = size - kHeader;

    server::Session session("iOS0");
    d::Tally tally;
    std::vector<std::uint8_t> sent;
    const auto take = [&](std::size_t bytes) {
        bytes = std::min(bytes, session.pendingSize());
        sent.insert(sent.end(), session.pendingData(), session.pendingData() + bytes);
        session.consume(bytes);
    };
    double values[w::kMaxChannels] = {};
    double next = 1;

    session.start();
    std::string error, note;
    bool ended = false;
    bool handshakes = false;
    if (withCookie) {
        std::uint8_t cookie[w::kCookieSize];
        w::WriteCookie(cookie);
        d::Require(session.receive(cookie, sizeof cookie, error, note) ==
                       server::Session::Event::HandshakeComplete,
                   "our own cookie is accepted");
        handshakes = true;
    }
    std::size_t offset = 0;
    for (std::size_t step = 0; offset < inputSize && !ended; ++step) {
        const std::size_t offered = std::min(ChunkLength(chunkKeys[step % 3]), inputSize - offset);
        const bool wasReady = session.ready();
        const auto event = session.receive(input + offset, offered, error, note);
        offset += offered;
        if (event == server::Session::Event::Failed) {
            d::Require(!error.empty(), "a failure says why");
            ended = true;
            break;
        }
        if (event == server::Session::Event::HandshakeComplete) {
            d::Require(!wasReady && !handshakes, "one handshake per connection");
            handshakes = true;
        }
        d::Require(session.ready() == handshakes, "ready exactly once the handshake is done");

        const std::uint8_t action = actionKeys[step % 4];
        const int channels = (action / 8) % 4 * 40;
        for (int i = 0; i < action % 8; ++i) {
            values[0] = next++;
            session.queueReport(values, channels > 0 ? channels : 1, {});
            if (session.ready()) {
                ++tally.reportsQueued;
                tally.newest = values[0];
            }
        }
        d::Require(session.pendingSize() <= server::kMaxQueuedBytes + server::kCoalesceBound +
                                                w::kMaxMessageSize,
                   "the queue stays bounded");
        if (session.overQueueLimit()) {
            ended = true;
            break;
        }
        take(action / 32 == 7 ? session.pendingSize() : std::size_t(action / 32) * 997);
    }
    // Even after a failure, whatever was queued must be whole messages.
    take(session.pendingSize());
    d::CheckStream(sent, session, tally);
}

}  // namespace halvic::fuzz
