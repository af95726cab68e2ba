// The client session fuzz body, shared by the libFuzzer target and the test
// that replays the named regression inputs in every ordinary build. Header
// only, like the wire decoder's, so the fuzz target needs no extra source.
//
// Input layout:
//   byte 0      flags: bit 0 puts a valid server cookie before the stream
//   bytes 1..3  chunk keys: how the stream is cut into feed() calls
//   bytes 4..7  time keys: how far the clock moves before each call
//   the rest    the bytes "the server" sends
// Chunk key k gives k + 1 bytes for k < 192, otherwise (k - 191) * 512
// bytes; time key t moves the clock by t * 20 ms, so the ping, pong
// time-out and handshake time-out paths are reached too. After a reset the
// session is started again and fed on, as a reconnecting client would be.
// Any broken invariant aborts.
#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "body_support.h"
#include "client_session.h"
#include "wire.h"

namespace halvic::fuzz {

namespace session_detail {

inline void Require(bool ok, const char *what) {
    if (!ok) InvariantBroken("client session", what);
}

struct CheckingSink : vrpn::ReportSink {
    std::size_t reports = 0;
    void onReport(const vrpn::AnalogReport &report) override {
        Require(report.count >= 0 && report.count <= vrpn::wire::kMaxChannels,
                "delivered channel count in 0..128");
        ++reports;
    }
};

// What we send must always be our cookie followed by whole messages: our
// descriptions and header-only pings.
inline void CheckOutput(const vrpn::ClientSession &session, bool freshStart) {
    namespace w = vrpn::wire;
    Require(session.pendingOutputSize() <= vrpn::ClientSession::kOutputCapacity,
            "output stays within its capacity");
    const std::uint8_t *data = session.pendingOutput();
    std::size_t size = session.pendingOutputSize();
    if (freshStart) {
        std::uint8_t cookie[w::kCookieSize];
        w::WriteCookie(cookie);
        Require(size >= w::kCookieSize && std::memcmp(data, cookie, w::kCookieSize) == 0,
                "output starts with our cookie");
        data += w::kCookieSize;
        size -= w::kCookieSize;
    }
    while (size > 0) {
        w::Frame frame;
        Require(w::ParseFrame(data, size, frame) == w::FrameStatus::Complete,
                "output is whole messages");
        if (frame.header.type >= 0) {
            Require(frame.header.sender == vrpn::ClientSession::kOurDeviceSender &&
                        frame.header.type == vrpn::ClientSession::kOurPingType &&
                        frame.payloadLength == 0,
                    "the only user message we send is a header-only ping with our ids");
        } else {
            Require(frame.header.type == w::kSenderDescription ||
                        frame.header.type == w::kTypeDescription,
                    "the only system messages we send are descriptions");
        }
        data += frame.wireSize;
        size -= frame.wireSize;
    }
}

}  // namespace session_detail

inline void RunClientSession(const std::uint8_t *data, std::size_t size) {
    namespace d = session_detail;
    namespace w = vrpn::wire;
    using vrpn::ClientSession;
    constexpr std::size_t kHeader = 8;
    if (size < kHeader) return;
    const bool withCookie = (data[0] & 1) != 0;
    const std::uint8_t *chunkKeys = data + 1;
    const std::uint8_t *timeKeys = data + 4;
    const std::uint8_t *stream = data + kHeader;
    const std::size_t streamSize = size - kHeader;

    d::CheckingSink sink;
    ClientSession session("Analog0", sink);
    vrpn::SessionClock::time_point now{std::chrono::hours(1)};
    session.start(now);
    d::CheckOutput(session, true);
    session.consumeOutput(session.pendingOutputSize());

    if (withCookie) {
        std::uint8_t cookie[w::kCookieSize];
        w::WriteCookie(cookie);
        const ClientSession::FeedResult fed = session.feed(cookie, sizeof cookie, now);
        d::Require(fed.status == ClientSession::Status::Ok && fed.consumed == sizeof cookie &&
                       session.handshakeComplete(),
                   "our own cookie is accepted");
    }

    std::size_t offset = 0;
    for (std::size_t step = 0; offset < streamSize; ++step) {
        now += std::chrono::milliseconds(20 * timeKeys[step % 4]);
        bool restarted = false;
        if (session.tick(now) == ClientSession::Status::Reset) {
            d::Require(!session.reason().empty(), "a time-out says why");
            session.start(now);
            restarted = true;
        }
        d::CheckOutput(session, restarted);
        session.consumeOutput(session.pendingOutputSize());

        const std::size_t offered =
            std::min(ChunkLength(chunkKeys[step % 3]), streamSize - offset);
        const ClientSession::FeedResult fed = session.feed(stream + offset, offered, now);
        d::Require(fed.consumed <= offered && fed.consumed <= ClientSession::kFeedChunk,
                   "feed takes at most what is offered and one chunk");
        if (fed.status == ClientSession::Status::Reset) {
            d::Require(!session.reason().empty(), "a reset says why");
            d::Require(session.feed(stream + offset, offered, now).status ==
                           ClientSession::Status::Reset,
                       "a failed session stays failed");
            session.start(now);
            d::CheckOutput(session, true);
            session.consumeOutput(session.pendingOutputSize());
            // Skip at least one byte so every input ends.
            offset += std::max<std::size_t>(fed.consumed, 1);
            continue;
        }
        d::Require(offered == 0 || fed.consumed > 0, "a working session always takes bytes");
        offset += fed.consumed;
        (void)session.takeNotice();
    }
    session.stop();
    d::Require(session.pendingOutputSize() == 0, "stop forgets pending output");
}

}  // namespace halvic::fuzz
