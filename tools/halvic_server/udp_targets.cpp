#include "udp_targets.h"

#include <algorithm>
#include <cstring>

#include "printable_text.h"

namespace halvic::server {

namespace {

// The ports below 1024 are the system's services (on most systems only a
// privileged program may bind them); no VRPN client receives there.
constexpr std::uint16_t kLowestClientPort = 1024;

bool Same(const platform::SocketAddress &a, const platform::SocketAddress &b) {
    return a.length == b.length && std::memcmp(a.storage, b.storage, a.length) == 0;
}

// Whether `address` is one of this machine's own: only then can a port of
// ours be reached through it. Binding a socket to it says so on every
// system, for whatever addresses and interfaces the machine has.
bool OnThisMachine(platform::SocketAddress address) {
    address.setPort(0);
    platform::Socket probe;
    std::string ignored;
    return probe.bindUdp(address, ignored);
}

}  // namespace

void UdpTargets::addOwnPort(std::uint16_t port) { ownPorts_.push_back(port); }

void UdpTargets::removeOwnPort(std::uint16_t port) {
    const auto at = std::find(ownPorts_.begin(), ownPorts_.end(), port);
    if (at != ownPorts_.end()) ownPorts_.erase(at);
}

platform::SocketAddress UdpTargets::check(const std::string &host, std::uint16_t port,
                                          const platform::SocketAddress &peer,
                                          const platform::SocketAddress &current,
                                          std::string &why) const {
    const std::string named = vrpn::PrintableText(host) + " port " + std::to_string(port);
    platform::SocketAddress target;
    if (!platform::ParseNumericAddress(host, port, target)) {
        why = named + ", not a numeric address";
        return {};
    }
    // Our channels are IPv4; a stock client names its address as dotted
    // IPv4 text, but the mapped spelling names the same host.
    target = platform::WithoutIPv4Mapping(target);
    // Only the host that was called back (itself the source of the
    // request), never an address named in the stream.
    if (target.isIPv6() || !target.sameHost(peer)) {
        why = named + ", not the address it connects from";
        return {};
    }
    if (port < kLowestClientPort) {
        why = named + ", a port below " + std::to_string(kLowestClientPort);
        return {};
    }
    if (std::find(ownPorts_.begin(), ownPorts_.end(), port) != ownPorts_.end() &&
        OnThisMachine(target)) {
        why = named + ", a port of this server's own";
        return {};
    }
    if (!Same(target, current) &&
        std::any_of(taken_.begin(), taken_.end(),
                    [&](const platform::SocketAddress &t) { return Same(t, target); })) {
        why = named + ", where another connection's reports already go";
        return {};
    }
    return target;
}

void UdpTargets::take(const platform::SocketAddress &target) { taken_.push_back(target); }

void UdpTargets::release(const platform::SocketAddress &target) {
    const auto at = std::find_if(taken_.begin(), taken_.end(),
                                 [&](const platform::SocketAddress &t) { return Same(t, target); });
    if (at != taken_.end()) taken_.erase(at);
}

}  // namespace halvic::server
