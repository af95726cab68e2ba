// Device addresses of the form "Device@location": which device, which host,
// which port. Only forms we can serve safely over direct TCP are accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvic::vrpn {

constexpr std::uint16_t kDefaultPort = 3883;

struct DeviceAddress {
    std::string device;  // before the first '@', never empty
    std::string host;    // never empty; an IPv6 literal without its brackets
    std::uint16_t port = kDefaultPort;
};

// Accepts Device@host, Device@host:port, Device@tcp://host[:port],
// Device@tcp:host[:port], Device@x-vrpn://host[:port],
// Device@x-vrpn:host[:port] and bracketed IPv6 literals
// (Device@[::1]:3883). Schemes count only at the start of the location.
// Throws std::invalid_argument, with a message naming the address and the
// reason, for anything else: no '@', empty device or host, a port outside
// 1..65535 or with junk, remote-shell (x-vrsh), log playback (file:),
// mpi:, loopback: or any other scheme.
DeviceAddress ParseDeviceAddress(std::string_view text);

}  // namespace halvic::vrpn
