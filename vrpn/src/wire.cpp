#include "wire.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace halvic::vrpn::wire {

namespace {

std::uint64_t ReadU64(const std::uint8_t *bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

void WriteU64(std::uint8_t *bytes, std::uint64_t value) {
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

void WriteI32(std::uint8_t *bytes, std::int32_t value) {
    WriteU32(bytes, static_cast<std::uint32_t>(value));
}

std::int32_t ReadI32(const std::uint8_t *bytes) {
    // Two's complement reinterpretation without implementation-defined casts.
    const std::uint32_t raw = ReadU32(bytes);
    std::int32_t value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

// A message no real receiver would accept is a caller bug, not traffic.
void CheckPayloadLength(std::size_t payloadLength) {
    if (payloadLength > kMaxPaddedPayload) {
        throw std::length_error("VRPN message payload of " + std::to_string(payloadLength) +
                                " bytes exceeds the " + std::to_string(kMaxPaddedPayload) +
                                "-byte limit");
    }
}

}  // namespace

std::uint32_t ReadU32(const std::uint8_t *bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

void WriteU32(std::uint8_t *bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

double ReadF64(const std::uint8_t *bytes) {
    const std::uint64_t raw = ReadU64(bytes);
    double value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

void WriteF64(std::uint8_t *bytes, double value) {
    std::uint64_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    WriteU64(bytes, raw);
}

// ---- cookie ----------------------------------------------------------------

void WriteCookie(std::uint8_t out[kCookieSize]) {
    std::memset(out, 0, kCookieSize);
    std::memcpy(out, kCookieVersionText.data(), kCookieVersionText.size());
    out[16] = ' ';
    out[17] = ' ';
    out[kLogModeOffset] = '0';
}

CookieCheck CheckCookie(const std::uint8_t in[kCookieSize]) {
    // Only fixed offsets inside the 24 bytes are looked at: a peer may send
    // a cookie with no NUL anywhere.
    if (std::memcmp(in, kCookieVersionText.data(), kCookieMajorPrefixSize) != 0) {
        return CookieCheck::BadVersion;
    }
    const std::uint8_t logMode = in[kLogModeOffset];
    if (logMode < '0' || logMode > '3') {
        return CookieCheck::BadLogMode;
    }
    if (std::memcmp(in, kCookieVersionText.data(), kCookieVersionText.size()) != 0) {
        return CookieCheck::MinorVersionDiffers;
    }
    return CookieCheck::Ok;
}

// ---- framing ---------------------------------------------------------------

FrameStatus ParseFrame(const std::uint8_t *data, std::size_t size, Frame &frame) {
    if (size < 4) {
        return FrameStatus::NeedMore;
    }
    // The length word alone decides whether the message can ever be valid;
    // judging it early lets a reader refuse garbage before it buffers more.
    const std::uint32_t length = ReadU32(data);
    if (length < kHeaderSize) {
        return FrameStatus::Malformed;
    }
    const std::size_t payloadLength = std::size_t{length} - kHeaderSize;
    if (payloadLength > kMaxPaddedPayload || Padded(payloadLength) > kMaxPaddedPayload) {
        return FrameStatus::Malformed;
    }
    const std::size_t wireSize = EncodedSize(payloadLength);
    if (size < wireSize) {
        return FrameStatus::NeedMore;
    }
    frame.header.length = length;
    frame.header.seconds = ReadU32(data + 4);
    frame.header.microseconds = ReadU32(data + 8);
    frame.header.sender = ReadI32(data + 12);
    frame.header.type = ReadI32(data + 16);
    frame.header.sequence = ReadU32(data + 20);
    frame.payload = data + kHeaderSize;
    frame.payloadLength = payloadLength;
    frame.wireSize = wireSize;
    return FrameStatus::Complete;
}

Timestamp Now() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    const auto seconds = micros / 1000000;
    auto remainder = micros % 1000000;
    Timestamp t;
    // Seconds travel as 32 bits and wrap in 2106, as on real peers.
    t.seconds = static_cast<std::uint32_t>(seconds);
    t.microseconds = static_cast<std::uint32_t>(remainder < 0 ? remainder + 1000000 : remainder);
    return t;
}

void EncodeMessage(std::uint8_t *out, Timestamp time, std::int32_t sender, std::int32_t type,
                   std::uint32_t sequence, const std::uint8_t *payload,
                   std::size_t payloadLength) {
    CheckPayloadLength(payloadLength);
    WriteU32(out, static_cast<std::uint32_t>(kHeaderSize + payloadLength));
    WriteU32(out + 4, time.seconds);
    WriteU32(out + 8, time.microseconds);
    WriteI32(out + 12, sender);
    WriteI32(out + 16, type);
    WriteU32(out + 20, sequence);
    if (payloadLength > 0) {
        std::memcpy(out + kHeaderSize, payload, payloadLength);
    }
    // Padding is zeroed so nothing of earlier memory leaks onto the wire.
    std::memset(out + kHeaderSize + payloadLength, 0, Padded(payloadLength) - payloadLength);
}

void AppendMessage(std::vector<std::uint8_t> &out, Timestamp time, std::int32_t sender,
                   std::int32_t type, std::uint32_t sequence, const std::uint8_t *payload,
                   std::size_t payloadLength) {
    CheckPayloadLength(payloadLength);
    const std::size_t start = out.size();
    out.resize(start + EncodedSize(payloadLength));
    EncodeMessage(out.data() + start, time, sender, type, sequence, payload, payloadLength);
}

// ---- descriptions -------------------------------------------------------------

bool DecodeDescription(const std::uint8_t *payload, std::size_t length, std::string_view &name) {
    if (length < 5 || length > kMaxDescriptionPayload) {
        return false;
    }
    const std::uint32_t n = ReadU32(payload);
    if (n < 1 || n > length - 4) {
        return false;
    }
    const auto *text = reinterpret_cast<const char *>(payload + 4);
    const std::size_t nameLength = n - 1;
    if (text[nameLength] != '\0') {
        return false;
    }
    // An embedded NUL would make the name mean different things to a peer
    // that stops at the first NUL and to us.
    if (std::memchr(text, '\0', nameLength) != nullptr) {
        return false;
    }
    name = std::string_view(text, nameLength);
    return true;
}

void AppendDescription(std::vector<std::uint8_t> &out, std::int32_t kind, std::int32_t id,
                       std::string_view name, Timestamp time, std::uint32_t sequence) {
    if (kind != kSenderDescription && kind != kTypeDescription) {
        throw std::invalid_argument("description kind must be sender (-1) or type (-2), got " +
                                    std::to_string(kind));
    }
    if (id < 0 || id >= kIdLimit) {
        throw std::invalid_argument("description id " + std::to_string(id) +
                                    " outside 0.." + std::to_string(kIdLimit - 1));
    }
    if (name.size() > kMaxDescribedName) {
        throw std::invalid_argument("name '" + std::string(name) + "' longer than " +
                                    std::to_string(kMaxDescribedName) + " characters");
    }
    if (name.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("name contains a NUL byte");
    }
    std::uint8_t payload[kMaxDescriptionPayload];
    const std::size_t n = name.size() + 1;
    WriteU32(payload, static_cast<std::uint32_t>(n));
    std::memcpy(payload + 4, name.data(), name.size());
    payload[4 + name.size()] = 0;
    AppendMessage(out, time, id, kind, sequence, payload, 4 + n);
}

void AppendUdpDescription(std::vector<std::uint8_t> &out, std::uint16_t port,
                          std::string_view address, Timestamp time, std::uint32_t sequence) {
    // "255.255.255.255" is the longest dotted IPv4 address.
    constexpr std::size_t kLongestAddress = 15;
    if (address.size() > kLongestAddress || address.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("UDP description address '" + std::string(address) +
                                    "' is not dotted IPv4 text");
    }
    std::uint8_t payload[kLongestAddress + 1] = {};
    std::memcpy(payload, address.data(), address.size());
    AppendMessage(out, time, port, kUdpDescription, sequence, payload, address.size() + 1);
}

// ---- analog reports ------------------------------------------------------------

bool DecodeAnalogReport(const std::uint8_t *payload, std::size_t length, int &count,
                        double channels[kMaxChannels]) {
    if (length < 8) {
        return false;
    }
    const double rawCount = ReadF64(payload);
    // Range check before any conversion: converting NaN or a huge double to
    // an integer is undefined.
    if (!std::isfinite(rawCount) || rawCount < 0.0 || rawCount > kMaxChannels ||
        std::trunc(rawCount) != rawCount) {
        return false;
    }
    const int n = static_cast<int>(rawCount);
    if (length < AnalogPayloadSize(n)) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        channels[i] = ReadF64(payload + 8 + 8 * static_cast<std::size_t>(i));
    }
    count = n;
    return true;
}

void EncodeAnalogPayload(std::uint8_t *out, const double *channels, int count) {
    if (count < 0 || count > kMaxChannels) {
        throw std::invalid_argument("analog channel count " + std::to_string(count) +
                                    " outside 0.." + std::to_string(kMaxChannels));
    }
    WriteF64(out, static_cast<double>(count));
    for (int i = 0; i < count; ++i) {
        WriteF64(out + 8 + 8 * static_cast<std::size_t>(i), channels[i]);
    }
}

void AppendAnalogReport(std::vector<std::uint8_t> &out, std::int32_t sender, std::int32_t type,
                        const double *channels, int count, Timestamp time,
                        std::uint32_t sequence) {
    std::uint8_t payload[AnalogPayloadSize(kMaxChannels)];
    EncodeAnalogPayload(payload, channels, count);
    AppendMessage(out, time, sender, type, sequence, payload, AnalogPayloadSize(count));
}

}  // namespace halvic::vrpn::wire
