// Where the UDP channels of the server's connections may send. A client's
// UDP description is a request to send reports, unasked-for and without
// end, to an address and port the server has no way to check; so it is
// followed only where a VRPN client could have asked in good faith: a port
// of 1024 or above of the very host it connects from, neither one of the
// server's own sockets (which would feed the server its own datagrams) nor
// a target another connection already sends to (a second stream of
// reports into one socket).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace halvic::server {

class UdpTargets {
public:
    // A UDP port the server receives on itself: the connect-request port
    // (which the TCP listener shares) and each channel's own port.
    void addOwnPort(std::uint16_t port);
    void removeOwnPort(std::uint16_t port);

    // The target a UDP description naming `host` and `port` asks for, on
    // the connection to `peer`: the IPv4 address (a mapped spelling taken
    // as the address it stands for). Empty, with `why` set, when it may
    // not be taken; `current` is the connection's own target, if any, which
    // it may name again.
    platform::SocketAddress check(const std::string &host, std::uint16_t port,
                                  const platform::SocketAddress &peer,
                                  const platform::SocketAddress &current, std::string &why) const;

    // A channel sends to `target` from now on, or no longer.
    void take(const platform::SocketAddress &target);
    void release(const platform::SocketAddress &target);

private:
    std::vector<std::uint16_t> ownPorts_;
    std::vector<platform::SocketAddress> taken_;
};

}  // namespace halvic::server
