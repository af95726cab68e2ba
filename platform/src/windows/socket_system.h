// The Winsock headers and the few names that differ from POSIX sockets,
// for the socket code that both systems share.
#pragma once

#include <cstdint>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace halvic::platform {

using NativeSocket = SOCKET;
using SockLen = int;

inline NativeSocket Native(std::intptr_t handle) { return static_cast<NativeSocket>(handle); }

}  // namespace halvic::platform
