#include "socket_calls.h"

#include <cstring>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace halvic::testing {

bool ShutdownSend(platform::Socket &socket) {
    return socket.valid() && ::shutdown(static_cast<SOCKET>(socket.native()), SD_SEND) == 0;
}

bool PeerAddress(const platform::Socket &socket, platform::SocketAddress &out) {
    out = platform::SocketAddress{};
    if (!socket.valid()) return false;
    sockaddr_storage address{};
    int length = sizeof address;
    if (getpeername(static_cast<SOCKET>(socket.native()), reinterpret_cast<sockaddr *>(&address),
                    &length) != 0 ||
        length <= 0 || static_cast<std::size_t>(length) > sizeof out.storage)
        return false;
    std::memcpy(out.storage, &address, static_cast<std::size_t>(length));
    out.length = static_cast<std::uint32_t>(length);
    return true;
}

}  // namespace halvic::testing
