#include "socket_calls.h"

#include <cstring>

#include <sys/socket.h>

namespace halvic::testing {

bool ShutdownSend(platform::Socket &socket) {
    return socket.valid() && ::shutdown(static_cast<int>(socket.native()), SHUT_WR) == 0;
}

bool PeerAddress(const platform::Socket &socket, platform::SocketAddress &out) {
    out = platform::SocketAddress{};
    if (!socket.valid()) return false;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(static_cast<int>(socket.native()), reinterpret_cast<sockaddr *>(&address),
                    &length) != 0 ||
        length > sizeof out.storage)
        return false;
    std::memcpy(out.storage, &address, length);
    out.length = static_cast<std::uint32_t>(length);
    return true;
}

}  // namespace halvic::testing
