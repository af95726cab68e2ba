#include "udp_channel.h"

namespace halvic::server {

bool UdpChannel::open(const platform::Socket &tcp, std::string &error) {
    error.clear();
    platform::SocketAddress local;
    if (!tcp.localAddress(local) || local.isIPv6()) return false;
    local.setPort(0);
    platform::SocketAddress bound;
    if (!socket_.bindUdp(local, error) || !socket_.localAddress(bound)) {
        if (error.empty()) error = "cannot read its address";
        socket_.close();
        return false;
    }
    port_ = bound.port();
    targets_.addOwnPort(port_);
    const std::string text = local.toString();
    address_ = text.substr(0, text.rfind(':'));
    return true;
}

bool UdpChannel::aim(const std::string &host, std::uint16_t port,
                     const platform::SocketAddress &peer, std::string &why) {
    const platform::SocketAddress target = targets_.check(host, port, peer, target_, why);
    if (target.empty()) return false;
    if (!target_.empty()) targets_.release(target_);
    target_ = target;
    targets_.take(target_);
    return true;
}

void UdpChannel::send(Session &session) {
    const auto &datagrams = session.pendingDatagrams();
    const auto &descriptions = session.pendingUdpDescriptions();
    if (!descriptions.empty()) {
        const auto result = socket_.sendTo(descriptions.data(), descriptions.size(), target_);
        // No report may overtake them; on a full buffer they go next time.
        if (result.status == platform::IoStatus::WouldBlock) {
            session.clearDatagrams(datagrams.size());
            return;
        }
        session.udpDescriptionsSent();
    }
    std::size_t sent = 0;
    for (; sent < datagrams.size(); ++sent) {
        const auto &datagram = datagrams[sent];
        const auto result = socket_.sendTo(datagram.data(), datagram.size(), target_);
        // A full socket buffer drops the rest, as the network itself would;
        // a datagram refused outright is lost alone (the TCP connection
        // says when the client is gone).
        if (result.status == platform::IoStatus::WouldBlock) break;
    }
    session.clearDatagrams(datagrams.size() - sent);
}

void UdpChannel::close() {
    socket_.close();
    if (port_ != 0) targets_.removeOwnPort(port_);
    if (!target_.empty()) targets_.release(target_);
    port_ = 0;
    target_ = {};
}

}  // namespace halvic::server
