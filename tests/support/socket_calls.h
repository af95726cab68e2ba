// Socket calls only the tests make, on the platform layer's sockets through
// their native handles: the layer itself never needs them.
#pragma once

#include "platform/socket.h"

namespace halvic::testing {

// Sends FIN but keeps the socket readable, so that a test server closes
// in order even while the peer's data still arrives (closing with unread
// input would send a reset instead).
bool ShutdownSend(platform::Socket &socket);

// The address of the other end of a connected stream socket.
bool PeerAddress(const platform::Socket &socket, platform::SocketAddress &out);

}  // namespace halvic::testing
