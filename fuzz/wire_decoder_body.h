// The wire decoder fuzz body, shared by the libFuzzer target and the test
// that replays the named regression inputs in every ordinary build. Header
// only, so the fuzz target needs no extra library.
//
// Bytes go through what a connection does with untrusted input: the cookie
// check on the first 24 bytes, then message framing over the rest (after
// the cookie when it passes, as on a TCP stream; from byte 0 otherwise, as
// in a UDP datagram), and the description and analog decoders on every
// payload. Whatever decodes must re-encode to the same bytes; any broken
// invariant aborts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "body_support.h"
#include "wire.h"

namespace halvic::fuzz {

namespace detail {

inline void Require(bool ok, const char *what) {
    if (!ok) InvariantBroken("wire decoder", what);
}

inline void CheckCookieVerdict(const std::uint8_t *cookie) {
    namespace w = vrpn::wire;
    std::uint8_t ours[w::kCookieSize];
    w::WriteCookie(ours);
    const w::CookieCheck verdict = w::CheckCookie(cookie);
    const bool major = std::memcmp(cookie, ours, w::kCookieMajorPrefixSize) == 0;
    const std::uint8_t mode = cookie[w::kLogModeOffset];
    const bool logMode = mode >= '0' && mode <= '3';
    const std::size_t prefix = w::kCookieMajorPrefixSize;
    const bool minor =
        std::memcmp(cookie + prefix, ours + prefix, w::kCookieVersionText.size() - prefix) == 0;
    switch (verdict) {
        case w::CookieCheck::Ok: Require(major && logMode && minor, "cookie Ok"); break;
        case w::CookieCheck::MinorVersionDiffers:
            Require(major && logMode && !minor, "cookie minor");
            break;
        case w::CookieCheck::BadVersion: Require(!major, "cookie bad version"); break;
        case w::CookieCheck::BadLogMode: Require(major && !logMode, "cookie bad log mode"); break;
    }
}

inline void CheckDescription(const vrpn::wire::Frame &frame) {
    namespace w = vrpn::wire;
    std::string_view name;
    if (!w::DecodeDescription(frame.payload, frame.payloadLength, name)) return;
    Require(name.size() + 5 <= frame.payloadLength, "description name within payload");
    Require(name.size() + 5 <= w::kMaxDescriptionPayload, "description name length");
    Require(name.data() == reinterpret_cast<const char *>(frame.payload + 4),
            "description name points into payload");
    Require(std::memchr(name.data(), '\0', name.size()) == nullptr, "description embedded NUL");

    const std::int32_t kind =
        frame.header.type == w::kSenderDescription ? w::kSenderDescription : w::kTypeDescription;
    const std::int32_t id =
        frame.header.sender >= 0 && frame.header.sender < w::kIdLimit ? frame.header.sender : 0;
    std::vector<std::uint8_t> encoded;
    w::AppendDescription(encoded, kind, id, name, {frame.header.seconds, frame.header.microseconds},
                         frame.header.sequence);
    w::Frame again;
    Require(w::ParseFrame(encoded.data(), encoded.size(), again) == w::FrameStatus::Complete,
            "re-encoded description frames");
    Require(again.wireSize == encoded.size(), "re-encoded description size");
    Require(again.header.sender == id && again.header.type == kind, "re-encoded description ids");
    // The decoder accepts trailing bytes after the name; what it used must
    // come back byte for byte.
    Require(again.payloadLength == name.size() + 5, "re-encoded description length");
    Require(std::memcmp(again.payload, frame.payload, again.payloadLength) == 0,
            "re-encoded description bytes");
    std::string_view name2;
    Require(w::DecodeDescription(again.payload, again.payloadLength, name2) && name2 == name,
            "re-encoded description decodes");
}

inline void CheckAnalog(const vrpn::wire::Frame &frame) {
    namespace w = vrpn::wire;
    int count = -1;
    double channels[w::kMaxChannels];
    if (!w::DecodeAnalogReport(frame.payload, frame.payloadLength, count, channels)) return;
    Require(count >= 0 && count <= w::kMaxChannels, "analog count range");
    Require(w::AnalogPayloadSize(count) <= frame.payloadLength, "analog values within payload");

    std::uint8_t encoded[w::AnalogPayloadSize(w::kMaxChannels)];
    w::EncodeAnalogPayload(encoded, channels, count);
    // Values must survive bit for bit (NaN payloads, -0); the count may be
    // re-spelt (-0.0 reads as 0), so it is compared by value.
    Require(std::memcmp(encoded + 8, frame.payload + 8, 8 * static_cast<std::size_t>(count)) == 0,
            "analog values re-encode bit-exactly");
    Require(w::ReadF64(encoded) == w::ReadF64(frame.payload), "analog count re-encodes");

    std::vector<std::uint8_t> message;
    w::AppendAnalogReport(message, frame.header.sender, frame.header.type, channels, count,
                          {frame.header.seconds, frame.header.microseconds},
                          frame.header.sequence);
    w::Frame again;
    Require(w::ParseFrame(message.data(), message.size(), again) == w::FrameStatus::Complete,
            "re-encoded report frames");
    int count2 = -1;
    double channels2[w::kMaxChannels];
    Require(w::DecodeAnalogReport(again.payload, again.payloadLength, count2, channels2) &&
                count2 == count,
            "re-encoded report decodes");
    Require(std::memcmp(channels2, channels, sizeof(double) * static_cast<std::size_t>(count)) == 0,
            "re-encoded report values");
}

inline void CheckFrame(const std::uint8_t *data, std::size_t size, const vrpn::wire::Frame &frame) {
    namespace w = vrpn::wire;
    Require(frame.wireSize >= w::kHeaderSize && frame.wireSize <= size, "frame within buffer");
    Require(frame.wireSize == w::EncodedSize(frame.payloadLength), "frame wire size");
    Require(frame.header.length == w::kHeaderSize + frame.payloadLength, "frame length field");
    Require(frame.payload == data + w::kHeaderSize, "frame payload pointer");
    Require(w::Padded(frame.payloadLength) <= w::kMaxPaddedPayload, "frame payload limit");

    // One byte short of a whole message is never a message.
    w::Frame partial;
    Require(w::ParseFrame(data, frame.wireSize - 1, partial) == w::FrameStatus::NeedMore,
            "truncated frame needs more");

    // Re-framing the payload gives back header and payload unchanged.
    std::vector<std::uint8_t> encoded;
    w::AppendMessage(encoded, {frame.header.seconds, frame.header.microseconds},
                     frame.header.sender, frame.header.type, frame.header.sequence, frame.payload,
                     frame.payloadLength);
    Require(encoded.size() == frame.wireSize, "re-framed size");
    Require(std::memcmp(encoded.data(), data, w::kHeaderSize + frame.payloadLength) == 0,
            "re-framed bytes");
    for (std::size_t i = w::kHeaderSize + frame.payloadLength; i < encoded.size(); ++i) {
        Require(encoded[i] == 0, "padding written as zeros");
    }
}

}  // namespace detail

inline void RunWireDecoder(const std::uint8_t *data, std::size_t size) {
    namespace w = vrpn::wire;
    std::size_t offset = 0;
    if (size >= w::kCookieSize) {
        detail::CheckCookieVerdict(data);
        const w::CookieCheck verdict = w::CheckCookie(data);
        if (verdict == w::CookieCheck::Ok || verdict == w::CookieCheck::MinorVersionDiffers) {
            offset = w::kCookieSize;
        }
    }
    while (offset < size) {
        w::Frame frame;
        const w::FrameStatus status = w::ParseFrame(data + offset, size - offset, frame);
        if (status != w::FrameStatus::Complete) {
            break;
        }
        detail::CheckFrame(data + offset, size - offset, frame);
        detail::CheckDescription(frame);
        detail::CheckAnalog(frame);
        offset += frame.wireSize;
    }
}

}  // namespace halvic::fuzz
