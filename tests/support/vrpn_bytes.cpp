#include "vrpn_bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace halvic::testing {

namespace wire = halvic::vrpn::wire;

namespace {

Bytes Cleared(Bytes bytes, bool sequenceToo) {
    std::size_t at = 0;
    while (at + wire::kHeaderSize <= bytes.size()) {
        const std::uint32_t length = wire::ReadU32(bytes.data() + at);
        const auto field = [&](std::size_t from, std::size_t to) {
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + from),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + to), 0);
        };
        field(4, 12);
        if (sequenceToo) field(20, 24);
        if (length < wire::kHeaderSize) break;
        at += wire::EncodedSize(length - wire::kHeaderSize);
    }
    return bytes;
}

}  // namespace

Bytes WithoutTimes(Bytes bytes) { return Cleared(std::move(bytes), false); }

Bytes WithoutTimesAndSequence(Bytes bytes) { return Cleared(std::move(bytes), true); }

Bytes Cookie(const std::string &versionText, char logMode) {
    Bytes out(wire::kCookieSize, 0);
    out[16] = ' ';
    out[17] = ' ';
    out[18] = static_cast<std::uint8_t>(logMode);
    // A longer text runs on over the spaces (and the log mode, past 18
    // characters), so tests can build cookies without any NUL.
    std::size_t n = std::min(versionText.size(), out.size());
    std::memcpy(out.data(), versionText.data(), n);
    return out;
}

Bytes ServerDescriptions(const std::string &device) {
    server::Session session(device);
    session.start();
    session.consume(session.pendingSize());  // its cookie
    const Bytes cookie = Cookie();
    std::string error, note;
    session.receive(cookie.data(), cookie.size(), error, note);
    return Bytes(session.pendingData(), session.pendingData() + session.pendingSize());
}

Bytes RawHeader(std::uint32_t length, std::int32_t sender, std::int32_t type,
                wire::Timestamp time) {
    Bytes out(wire::kHeaderSize, 0);
    wire::WriteU32(&out[0], length);
    wire::WriteU32(&out[4], time.seconds);
    wire::WriteU32(&out[8], time.microseconds);
    wire::WriteU32(&out[12], static_cast<std::uint32_t>(sender));
    wire::WriteU32(&out[16], static_cast<std::uint32_t>(type));
    wire::WriteU32(&out[20], 0);
    return out;
}

Bytes Message(std::int32_t sender, std::int32_t type, const Bytes &payload, wire::Timestamp time) {
    Bytes out = RawHeader(static_cast<std::uint32_t>(wire::kHeaderSize + payload.size()), sender,
                          type, time);
    out.insert(out.end(), payload.begin(), payload.end());
    out.resize(wire::kHeaderSize + wire::Padded(payload.size()), 0);
    return out;
}

Bytes AnalogPayload(double count, const std::vector<double> &values) {
    Bytes out(8 * (values.size() + 1));
    wire::WriteF64(out.data(), count);
    for (std::size_t i = 0; i < values.size(); ++i) wire::WriteF64(&out[8 * (i + 1)], values[i]);
    return out;
}

std::vector<double> Ramp(std::size_t size, double first) {
    std::vector<double> values(size);
    for (std::size_t i = 0; i < size; ++i) values[i] = first + static_cast<double>(i);
    return values;
}

Bytes Report(const std::vector<double> &values) {
    return Message(kDeviceSenderId, kAnalogTypeId,
                   AnalogPayload(static_cast<double>(values.size()), values));
}

Bytes RawDescriptionPayload(std::uint32_t nameLength, const std::string &body) {
    Bytes out(4 + body.size());
    wire::WriteU32(out.data(), nameLength);
    std::memcpy(out.data() + 4, body.data(), body.size());
    return out;
}

Bytes DescriptionPayload(std::uint32_t nameLength, const std::string &name) {
    return RawDescriptionPayload(nameLength, name + std::string(1, '\0'));
}

Bytes Description(std::int32_t kind, std::int32_t id, const std::string &name) {
    return Message(id, kind, DescriptionPayload(static_cast<std::uint32_t>(name.size() + 1), name));
}

Bytes Ping(std::int32_t sender, std::int32_t type) { return Message(sender, type, {}); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace halvic::testing
