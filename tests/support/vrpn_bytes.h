// Builders for the byte streams a VRPN analog server sends, for tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace halvic::testing {

using Bytes = std::vector<std::uint8_t>;

// The 24-byte cookie "vrpn: ver. 07.38  0" (log mode and text adjustable).
Bytes Cookie(const std::string &versionText = "vrpn: ver. 07.38", char logMode = '0');

// The ids the default descriptions use.
constexpr std::int32_t kDeviceSenderId = 1;
constexpr std::int32_t kAnalogTypeId = 4;
constexpr std::int32_t kPongTypeId = 7;

// Sender 0 "VRPN Control", sender 1 = device, and the eight standard types
// with "vrpn_Analog Channel" as type 4 (the layout a stock server uses).
Bytes ServerDescriptions(const std::string &device = "iOS0");

// One message with any header fields and payload (padding added).
Bytes Message(std::int32_t sender, std::int32_t type, const Bytes &payload);
// A message whose length field is given verbatim (for framing faults).
Bytes RawHeader(std::uint32_t length, std::int32_t sender, std::int32_t type);

// An analog report payload with `count` written as a double (any value,
// NaN included) followed by `values`.
Bytes AnalogPayload(double count, const std::vector<double> &values);
// A well-formed report of `values` from the default device ids.
Bytes Report(const std::vector<double> &values);

// A description payload with an arbitrary name-length field: the field,
// the name's bytes, then one NUL.
Bytes DescriptionPayload(std::uint32_t nameLength, const std::string &name);

Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace halvic::testing
