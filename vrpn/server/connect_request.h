// The UDP connect request a stock VRPN client sends to ask for a TCP
// call-back: "<host> <port>" plus a NUL, plain ASCII.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace halvic::server {

// A stock server reads at most this many bytes of one request.
constexpr std::size_t kMaxConnectRequest = 199;

struct ConnectRequest {
    std::string host;
    std::uint16_t port = 0;
};

// Parses the datagram's bytes the way a stock server judges them: a word of
// letters, digits and dots, blanks, a decimal port of at least 1024 (and at
// most 65535), then nothing but an optional NUL and blanks. Longer
// datagrams are judged on their first kMaxConnectRequest bytes. Returns
// false with "Malformed request", "Bad port" or "Bad hostname" and detail.
bool ParseConnectRequest(const std::uint8_t *data, std::size_t size, ConnectRequest &request,
                         std::string &error);

// Where to connect back to, or false (with the reason) when the request does
// not name the host the datagram came from: the call-back always goes to
// `source`'s address, so a request can never aim this server at a third
// party. Only numeric hosts are taken; a name is refused without a lookup.
bool CallBackAddress(const ConnectRequest &request, const platform::SocketAddress &source,
                     platform::SocketAddress &target, std::string &error);

// Whether `target` is one of the addresses this server listens on (given as
// bound, wildcards included: 0.0.0.0 or :: covers every local address), so
// that a call-back there would connect the server to itself.
bool ListensAt(const std::vector<platform::SocketAddress> &listening,
               const platform::SocketAddress &target);

}  // namespace halvic::server
