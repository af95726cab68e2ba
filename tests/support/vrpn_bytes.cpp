#include "vrpn_bytes.h"

#include "wire.h"

#include <algorithm>
#include <cstring>

namespace halvic::testing {

namespace wire = halvic::vrpn::wire;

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
    // The order and numbering of a stock analog server: the connection's
    // own names first, then the device's.
    static const char *const kTypes[] = {
        "VRPN_Connection_Got_First_Connection",   "VRPN_Connection_Got_Connection",
        "VRPN_Connection_Dropped_Connection",     "VRPN_Connection_Dropped_Last_Connection",
        "vrpn_Analog Channel",                    "vrpn_Base text_message",
        "vrpn_Base ping_message",                 "vrpn_Base pong_message",
    };
    static_assert(sizeof kTypes / sizeof kTypes[0] == 8, "eight standard types");
    Bytes out;
    const wire::Timestamp now = wire::Now();
    std::uint32_t sequence = 0;
    wire::AppendDescription(out, wire::kSenderDescription, 0, wire::kControlSender, now, sequence++);
    wire::AppendDescription(out, wire::kSenderDescription, kDeviceSenderId, device, now, sequence++);
    for (std::int32_t id = 0; id < 8; ++id)
        wire::AppendDescription(out, wire::kTypeDescription, id, kTypes[id], now, sequence++);
    return out;
}

Bytes RawHeader(std::uint32_t length, std::int32_t sender, std::int32_t type) {
    Bytes out(wire::kHeaderSize, 0);
    const wire::Timestamp now = wire::Now();
    wire::WriteU32(&out[0], length);
    wire::WriteU32(&out[4], now.seconds);
    wire::WriteU32(&out[8], now.microseconds);
    wire::WriteU32(&out[12], static_cast<std::uint32_t>(sender));
    wire::WriteU32(&out[16], static_cast<std::uint32_t>(type));
    wire::WriteU32(&out[20], 0);
    return out;
}

Bytes Message(std::int32_t sender, std::int32_t type, const Bytes &payload) {
    // Built by hand rather than through the codec's encoder, so payloads
    // above the limit real receivers accept can be sent too.
    Bytes out = RawHeader(static_cast<std::uint32_t>(wire::kHeaderSize + payload.size()), sender, type);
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

Bytes Report(const std::vector<double> &values) {
    return Message(kDeviceSenderId, kAnalogTypeId,
                   AnalogPayload(static_cast<double>(values.size()), values));
}

Bytes DescriptionPayload(std::uint32_t nameLength, const std::string &name) {
    Bytes out(4);
    wire::WriteU32(out.data(), nameLength);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace halvic::testing
