// Where --bind puts the server.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace halvic::server {

// The address --bind names: a numeric literal, or the first address a name
// resolves to.
bool ResolveBindAddress(const std::string &host, std::uint16_t port,
                        platform::SocketAddress &out, std::string &error);

}  // namespace halvic::server
