// What the socket code of both systems shares: address storage, error texts
// and a few hooks that socket_posix.cpp / socket_windows.cpp provide.
#pragma once

#include <string>

#include "platform/socket.h"
#include "platform/system_error.h"
#include "socket_system.h"

namespace halvic::platform {

static_assert(sizeof(SocketAddress::storage) >= sizeof(sockaddr_storage),
              "SocketAddress must hold any socket address");

inline const sockaddr *AsSockaddr(const SocketAddress &address) {
    return reinterpret_cast<const sockaddr *>(address.storage);
}

inline int Family(const SocketAddress &address) {
    return address.length == 0 ? AF_UNSPEC : AsSockaddr(address)->sa_family;
}

// Copies a system socket address in; one that does not fit leaves `out` empty.
void Store(SocketAddress &out, const sockaddr *from, SockLen length);

// Connection-ending errors: the socket is of no further use.
inline IoResult Failure() { return IoResult{IoStatus::Error, 0}; }

// The family of `at` for a new socket, or AF_UNSPEC with "<action>: no
// address" in `error` when it is neither IPv4 nor IPv6.
int FamilyFor(const SocketAddress &at, const char *action, std::string &error);

// "cannot bind 127.0.0.1:3883: <system's text>"
std::string Describe(const char *action, const SocketAddress &address, int error);

// --- provided per system ---

// The text for a failed getaddrinfo, from its result code.
std::string ResolveErrorText(int result);

// Starts the system's socket layer on first use where it needs that.
// False, with the reason in `whyNot` when given, when it cannot start.
bool SocketLayerReady(std::string *whyNot);

}  // namespace halvic::platform
