#include <algorithm>
#include <cstring>
#include <vector>

#include "socket_internal.h"

namespace halvic::platform {

void Store(SocketAddress &out, const sockaddr *from, SockLen length) {
    out = SocketAddress{};
    // SockLen is signed on Windows: a negative length is no address either.
    if (from == nullptr || length <= 0 || static_cast<std::size_t>(length) > sizeof(out.storage))
        return;
    std::memcpy(out.storage, from, static_cast<std::size_t>(length));
    out.length = static_cast<std::uint32_t>(length);
}

namespace {

bool IsV4Mapped(const in6_addr &address) {
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.s6_addr, prefix, sizeof prefix) == 0;
}

// The IPv4 address inside an IPv4-mapped IPv6 address, if it is one.
bool MappedIPv4(const SocketAddress &address, in_addr &out) {
    if (Family(address) != AF_INET6) return false;
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address.storage);
    if (!IsV4Mapped(in6->sin6_addr)) return false;
    std::memcpy(&out, in6->sin6_addr.s6_addr + 12, sizeof out);
    return true;
}

bool IPv4Of(const SocketAddress &address, in_addr &out) {
    if (Family(address) == AF_INET) {
        out = reinterpret_cast<const sockaddr_in *>(address.storage)->sin_addr;
        return true;
    }
    return MappedIPv4(address, out);
}

}  // namespace

// ---- SocketAddress -----------------------------------------------------------

bool SocketAddress::isIPv6() const { return Family(*this) == AF_INET6; }

std::uint16_t SocketAddress::port() const {
    switch (Family(*this)) {
    case AF_INET:
        return ntohs(reinterpret_cast<const sockaddr_in *>(storage)->sin_port);
    case AF_INET6:
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(storage)->sin6_port);
    default:
        return 0;
    }
}

void SocketAddress::setPort(std::uint16_t value) {
    switch (Family(*this)) {
    case AF_INET:
        reinterpret_cast<sockaddr_in *>(storage)->sin_port = htons(value);
        break;
    case AF_INET6:
        reinterpret_cast<sockaddr_in6 *>(storage)->sin6_port = htons(value);
        break;
    default:
        break;
    }
}

std::string SocketAddress::toString() const {
    char text[INET6_ADDRSTRLEN] = {};
    switch (Family(*this)) {
    case AF_INET: {
        // A copy: some Winsock headers take the address as a non-const pointer.
        auto in = reinterpret_cast<const sockaddr_in *>(storage)->sin_addr;
        if (!inet_ntop(AF_INET, &in, text, sizeof text)) return "?";
        return std::string(text) + ":" + std::to_string(port());
    }
    case AF_INET6: {
        auto in6 = reinterpret_cast<const sockaddr_in6 *>(storage)->sin6_addr;
        if (!inet_ntop(AF_INET6, &in6, text, sizeof text)) return "?";
        return "[" + std::string(text) + "]:" + std::to_string(port());
    }
    default:
        return "(no address)";
    }
}

bool SocketAddress::sameHost(const SocketAddress &other) const {
    // A dual-stack socket reports IPv4 peers as ::ffff:a.b.c.d; treat both
    // spellings of one IPv4 host as the same host.
    in_addr mine{}, theirs{};
    bool mineV4 = IPv4Of(*this, mine);
    bool theirsV4 = IPv4Of(other, theirs);
    if (mineV4 || theirsV4) return mineV4 && theirsV4 && mine.s_addr == theirs.s_addr;
    if (!isIPv6() || !other.isIPv6()) return false;
    const auto *a = reinterpret_cast<const sockaddr_in6 *>(storage);
    const auto *b = reinterpret_cast<const sockaddr_in6 *>(other.storage);
    return std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0 &&
           a->sin6_scope_id == b->sin6_scope_id;
}

SocketAddress WithoutIPv4Mapping(const SocketAddress &address) {
    in_addr v4{};
    if (!MappedIPv4(address, v4)) return address;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr = v4;
    in.sin_port = htons(address.port());
    SocketAddress out;
    Store(out, reinterpret_cast<const sockaddr *>(&in), static_cast<SockLen>(sizeof in));
    return out;
}

// ---- name resolution -----------------------------------------------------------

bool ResolveHost(const std::string &host, std::uint16_t port, std::vector<SocketAddress> &out,
                 std::string &error) {
    out.clear();
    if (host.empty()) {
        error = "empty host name";
        return false;
    }
    if (!SocketLayerReady(&error)) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *list = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        // Before anything else can change errno, which the text may come from.
        std::string reason = ResolveErrorText(rc);
        error = "cannot resolve " + host + ": " + reason;
        return false;
    }
    std::vector<SocketAddress> v4, v6;
    for (addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        SocketAddress address;
        Store(address, ai->ai_addr, static_cast<SockLen>(ai->ai_addrlen));
        if (address.empty()) continue;
        address.setPort(port);
        auto &bucket = ai->ai_family == AF_INET ? v4 : v6;
        bool seen = std::any_of(bucket.begin(), bucket.end(), [&](const SocketAddress &a) {
            return a.length == address.length &&
                   std::memcmp(a.storage, address.storage, a.length) == 0;
        });
        if (!seen) bucket.push_back(address);
    }
    freeaddrinfo(list);
    out = std::move(v4);
    out.insert(out.end(), v6.begin(), v6.end());
    if (out.empty()) {
        error = "no IPv4 or IPv6 address for " + host;
        return false;
    }
    return true;
}

bool ParseNumericAddress(const std::string &text, std::uint16_t port, SocketAddress &out) {
    out = SocketAddress{};
    if (!SocketLayerReady(nullptr)) return false;
    // inet_pton stops at an embedded NUL, which would accept "1.2.3.4\0junk".
    if (text.find('\0') != std::string::npos) return false;
    sockaddr_in in{};
    if (inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        Store(out, reinterpret_cast<const sockaddr *>(&in), static_cast<SockLen>(sizeof in));
        return true;
    }
    sockaddr_in6 in6{};
    if (inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        Store(out, reinterpret_cast<const sockaddr *>(&in6), static_cast<SockLen>(sizeof in6));
        return true;
    }
    return false;
}

}  // namespace halvic::platform
