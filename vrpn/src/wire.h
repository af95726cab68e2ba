// The VRPN wire format as pure functions over bytes: cookies, message
// framing, descriptions and analog reports. No sockets, no allocation in the
// decoding half; every length, count and id is checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace halvic::vrpn::wire {

constexpr std::size_t kCookieSize = 24;
constexpr std::size_t kHeaderSize = 24;
// Largest padded payload a real receiver accepts over TCP.
constexpr std::size_t kMaxPaddedPayload = 64008;
constexpr std::size_t kMaxMessageSize = kHeaderSize + kMaxPaddedPayload;
// Description payloads longer than this are refused by real peers.
constexpr std::size_t kMaxDescriptionPayload = 100;
// Longest sender or type name a description can carry: the payload also
// holds a 32-bit length and the name's NUL.
constexpr std::size_t kMaxDescribedName = kMaxDescriptionPayload - 5;
// Sender and type ids lie in 0 .. kIdLimit-1.
constexpr std::int32_t kIdLimit = 2000;
constexpr int kMaxChannels = 128;

// System message types (negative type ids).
constexpr std::int32_t kSenderDescription = -1;
constexpr std::int32_t kTypeDescription = -2;
constexpr std::int32_t kUdpDescription = -3;
constexpr std::int32_t kLogDescription = -4;
constexpr std::int32_t kDisconnect = -5;
// A type at or below this makes a real receiver drop the connection.
constexpr std::int32_t kLowestSystemType = -1999;

constexpr std::string_view kAnalogChannelType = "vrpn_Analog Channel";
constexpr std::string_view kPingType = "vrpn_Base ping_message";
constexpr std::string_view kPongType = "vrpn_Base pong_message";
constexpr std::string_view kTextType = "vrpn_Base text_message";
constexpr std::string_view kControlSender = "VRPN Control";

// Payload length rounded up to a multiple of 8.
constexpr std::size_t Padded(std::size_t length) { return (length + 7) & ~std::size_t{7}; }
// Bytes a message with this payload occupies on the wire.
constexpr std::size_t EncodedSize(std::size_t payloadLength) {
    return kHeaderSize + Padded(payloadLength);
}

// Big-endian helpers; byte copies only, never an unaligned cast.
std::uint32_t ReadU32(const std::uint8_t *bytes);
void WriteU32(std::uint8_t *bytes, std::uint32_t value);
double ReadF64(const std::uint8_t *bytes);
void WriteF64(std::uint8_t *bytes, double value);

// ---- cookie ----------------------------------------------------------------

// The cookie's layout: the version text, two spaces, the log mode digit,
// NULs to 24 bytes.
constexpr std::string_view kCookieVersionText = "vrpn: ver. 07.38";
// "vrpn: ver. 07." — a difference here is a different major version.
constexpr std::size_t kCookieMajorPrefixSize = 14;
constexpr std::size_t kLogModeOffset = 18;

// The 24 bytes we send: our version text and log mode '0'.
void WriteCookie(std::uint8_t out[kCookieSize]);

enum class CookieCheck {
    Ok,                   // same version
    MinorVersionDiffers,  // "vrpn: ver. 07." matches, minor digits differ: accept
    BadVersion,           // anything else before the minor digits: refuse
    BadLogMode,           // byte kLogModeOffset is not '0'..'3': refuse
};
// Checks a received cookie without reading past its 24 bytes. A log mode of
// 1..3 is accepted (and must be ignored by the caller).
CookieCheck CheckCookie(const std::uint8_t in[kCookieSize]);

// ---- framing ---------------------------------------------------------------

struct Header {
    std::uint32_t length = 0;  // 24 + unpadded payload length
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0;
    std::int32_t sender = 0;
    std::int32_t type = 0;
    std::uint32_t sequence = 0;
};

struct Frame {
    Header header;
    const std::uint8_t *payload = nullptr;  // points into the parsed buffer
    std::size_t payloadLength = 0;          // unpadded
    std::size_t wireSize = 0;               // header + padded payload
};

enum class FrameStatus {
    Complete,   // `frame` describes the first message of the buffer
    NeedMore,   // the buffer holds only part of a message
    Malformed,  // length below 24 or padded payload above kMaxPaddedPayload
};

// Looks at the first message in `data`. Never reads past `size`.
FrameStatus ParseFrame(const std::uint8_t *data, std::size_t size, Frame &frame);

struct Timestamp {
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0;
};
Timestamp Now();  // wall clock, as VRPN stamps messages

// Writes header, payload and zero padding: exactly EncodedSize(payloadLength)
// bytes at `out`. The header's length field becomes 24 + payloadLength.
void EncodeMessage(std::uint8_t *out, Timestamp time, std::int32_t sender, std::int32_t type,
                   std::uint32_t sequence, const std::uint8_t *payload, std::size_t payloadLength);
void AppendMessage(std::vector<std::uint8_t> &out, Timestamp time, std::int32_t sender,
                   std::int32_t type, std::uint32_t sequence, const std::uint8_t *payload,
                   std::size_t payloadLength);

// ---- descriptions (types -1 and -2) -----------------------------------------

// The name of a sender or type description payload: a 32-bit length n
// (name plus NUL), then n bytes ending in NUL. False when the payload is
// shorter than 5 or longer than kMaxDescriptionPayload bytes, n runs past
// the payload, or the name is not NUL-terminated where n says.
bool DecodeDescription(const std::uint8_t *payload, std::size_t length, std::string_view &name);

// Appends one description message (`kind` kSenderDescription or
// kTypeDescription) for `id` and `name` (at most kMaxDescribedName characters).
void AppendDescription(std::vector<std::uint8_t> &out, std::int32_t kind, std::int32_t id,
                       std::string_view name, Timestamp time, std::uint32_t sequence);

// ---- UDP description (type -3) ----------------------------------------------

// Appends a UDP description: `port` in the sender field, `address` (dotted
// IPv4 text) and its NUL as the payload.
void AppendUdpDescription(std::vector<std::uint8_t> &out, std::uint16_t port,
                          std::string_view address, Timestamp time, std::uint32_t sequence);

// ---- analog reports ----------------------------------------------------------

constexpr std::size_t AnalogPayloadSize(int count) {
    return 8 * (static_cast<std::size_t>(count) + 1);
}

// Accepts a report only when its count is a finite whole number from 0 to
// 128 and the payload holds that many values; extra bytes are ignored.
// On success writes `count` and channels[0 .. count-1].
bool DecodeAnalogReport(const std::uint8_t *payload, std::size_t length, int &count,
                        double channels[kMaxChannels]);

// Writes AnalogPayloadSize(count) bytes; count must be 0..128.
void EncodeAnalogPayload(std::uint8_t *out, const double *channels, int count);
void AppendAnalogReport(std::vector<std::uint8_t> &out, std::int32_t sender, std::int32_t type,
                        const double *channels, int count, Timestamp time,
                        std::uint32_t sequence);

}  // namespace halvic::vrpn::wire
