// VRPN's UDP channel on one connection this server made by calling back: a
// UDP socket of our own beside the TCP connection's end, described to the
// client, and the address the client asked its reports to go to.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "session.h"
#include "udp_targets.h"

namespace halvic::server {

class UdpChannel {
public:
    // `targets` (the server's, outliving the channel) learns our port and
    // target, and judges what the client asks for.
    explicit UdpChannel(UdpTargets &targets) : targets_(targets) {}
    ~UdpChannel() { close(); }
    UdpChannel(const UdpChannel &) = delete;
    UdpChannel &operator=(const UdpChannel &) = delete;

    // Binds our end to the address of `tcp`'s end. False when there is no
    // channel: `error` says why, or is empty when none is offered at all
    // (stock clients speak IPv4 only, so an IPv6 connection stays on TCP).
    bool open(const platform::Socket &tcp, std::string &error);
    // For our UDP description: the bound port and our end's dotted address.
    std::uint16_t port() const { return port_; }
    const std::string &address() const { return address_; }

    // Takes `host` and `port` from the client's UDP description as the
    // target of the reports. False when the client may not ask for them,
    // with what it named and why in `why`.
    bool aim(const std::string &host, std::uint16_t port, const platform::SocketAddress &peer,
             std::string &why);
    const platform::SocketAddress &target() const { return target_; }

    // Sends the session's pending datagrams; those the socket cannot take
    // now are dropped, as the network itself would drop them.
    void send(Session &session);

    void close();

private:
    UdpTargets &targets_;
    platform::Socket socket_;
    std::uint16_t port_ = 0;
    std::string address_;
    platform::SocketAddress target_;
};

}  // namespace halvic::server
