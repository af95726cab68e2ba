// Builders for the bytes VRPN peers send, for every test and seed writer:
// built by hand rather than through the codec, so that what no encoder would
// write (bad lengths, counts and names) can be sent too.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "session.h"
#include "wire.h"

namespace halvic::testing {

using Bytes = std::vector<std::uint8_t>;

// The bytes with what differs from run to run cleared in every message's
// header: its time stamp. Stops at a length that cannot be a message's.
Bytes WithoutTimes(Bytes bytes);
// The same with the sequence number cleared too, in which captures of other
// peers' runs differ as well.
Bytes WithoutTimesAndSequence(Bytes bytes);

// The 24-byte cookie "vrpn: ver. 07.38  0" (log mode and text adjustable).
Bytes Cookie(const std::string &versionText = "vrpn: ver. 07.38", char logMode = '0');

// The ids of a stock analog server, which halvic-server's session uses.
using server::kAnalogTypeId;
using server::kDeviceSenderId;
using server::kPongTypeId;

// What a stock server sends after the client's cookie: sender 0 "VRPN
// Control", sender 1 = device, and its eight types with "vrpn_Analog
// Channel" as type 4. Taken from halvic-server's session, which holds the
// table.
Bytes ServerDescriptions(const std::string &device = "iOS0");

// A message header whose length field is given verbatim (for framing faults).
Bytes RawHeader(std::uint32_t length, std::int32_t sender, std::int32_t type,
                vrpn::wire::Timestamp time = vrpn::wire::Now());
// One message with any header fields and payload (padding added).
Bytes Message(std::int32_t sender, std::int32_t type, const Bytes &payload,
              vrpn::wire::Timestamp time = vrpn::wire::Now());

// An analog report payload with `count` written as a double (any value,
// NaN included) followed by `values`; exactly that long.
Bytes AnalogPayload(double count, const std::vector<double> &values);
// `size` channel values first, first + 1, ...
std::vector<double> Ramp(std::size_t size, double first);
// A well-formed report of `values` from the default device ids.
Bytes Report(const std::vector<double> &values);

// A description payload: the name-length field, then `body` as is.
Bytes RawDescriptionPayload(std::uint32_t nameLength, const std::string &body);
// The same with one NUL after the name's bytes (any name-length field).
Bytes DescriptionPayload(std::uint32_t nameLength, const std::string &name);
// A well-formed description message: `kind` is kSenderDescription or
// kTypeDescription, `id` the number it gives the name.
Bytes Description(std::int32_t kind, std::int32_t id, const std::string &name);

// A client's ping: an empty message from `sender` (the client's id for the
// device) of `type` (its id for the ping type).
Bytes Ping(std::int32_t sender, std::int32_t type);

Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace halvic::testing
