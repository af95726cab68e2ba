// The POSIX socket headers and the few names that differ from Winsock,
// for the socket code that both systems share.
#pragma once

#include <cstdint>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace halvic::platform {

using NativeSocket = int;
using SockLen = socklen_t;

inline NativeSocket Native(std::intptr_t handle) { return static_cast<NativeSocket>(handle); }

}  // namespace halvic::platform
