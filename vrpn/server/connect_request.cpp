#include "connect_request.h"

#include <vector>

#include "blank_text.h"

namespace halvic::server {

namespace {

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.';
}
// A request is one line: a stock server's scanf takes a newline for a blank too.
bool IsRequestBlank(char c) { return IsBlank(c) || c == '\n'; }

}  // namespace

bool ParseConnectRequest(const std::uint8_t *data, std::size_t size, ConnectRequest &request,
                         std::string &error) {
    if (size > kMaxConnectRequest) size = kMaxConnectRequest;
    // The text ends at the first NUL, as it does for a stock server.
    std::string text(reinterpret_cast<const char *>(data), size);
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);

    std::size_t i = 0;
    while (i < text.size() && IsRequestBlank(text[i])) ++i;
    const std::size_t hostStart = i;
    while (i < text.size() && !IsRequestBlank(text[i])) ++i;
    const std::string host = text.substr(hostStart, i - hostStart);
    const std::size_t blanks = i;
    while (i < text.size() && IsRequestBlank(text[i])) ++i;
    const std::size_t portStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const std::string portText = text.substr(portStart, i - portStart);
    while (i < text.size() && IsRequestBlank(text[i])) ++i;

    if (host.empty() || blanks == portStart || portText.empty() || i != text.size()) {
        error = "Malformed request '" + text + "' (expected '<host> <port>')";
        return false;
    }
    for (char c : host) {
        if (!IsHostChar(c)) {
            error = "Bad hostname '" + host + "'";
            return false;
        }
    }
    unsigned long port = 0;
    for (char c : portText) {
        port = port * 10 + static_cast<unsigned long>(c - '0');
        if (port > 65535) break;
    }
    if (port < 1024 || port > 65535) {
        error = "Bad port " + portText + " (must be 1024 to 65535)";
        return false;
    }
    request.host = host;
    request.port = static_cast<std::uint16_t>(port);
    return true;
}

bool CallBackAddress(const ConnectRequest &request, const platform::SocketAddress &source,
                     platform::SocketAddress &target, std::string &error) {
    platform::SocketAddress named;
    if (!platform::ParseNumericAddress(request.host, request.port, named)) {
        // A lookup here would hold up every client while the resolver waits,
        // and stock clients always send their numeric address anyway.
        error = "request names '" + request.host +
                "', not a numeric address (names are not looked up)";
        return false;
    }
    if (!named.sameHost(source)) {
        error = "request names '" + request.host + "' but came from " + source.toString() +
                "; not followed";
        return false;
    }
    target = source;
    target.setPort(request.port);
    return true;
}

namespace {

// An IPv4 address spelled as IPv6 (::ffff:a.b.c.d) in its IPv4 form, since
// an IPv6 socket may refuse it (Windows keeps IPv6 sockets to IPv6).
platform::SocketAddress PlainIPv4(const platform::SocketAddress &address) {
    const std::string text = address.toString();
    const std::string mapped = "[::ffff:";
    const std::size_t end = text.rfind("]:");
    platform::SocketAddress plain;
    if (text.rfind(mapped, 0) == 0 && end != std::string::npos &&
        platform::ParseNumericAddress(text.substr(mapped.size(), end - mapped.size()),
                                      address.port(), plain) &&
        !plain.isIPv6())
        return plain;
    return address;
}

bool IsThisMachine(const platform::SocketAddress &address) {
    // Binding succeeds only for an address of one of this machine's
    // interfaces; the probe sends nothing.
    platform::SocketAddress probeAt = PlainIPv4(address);
    probeAt.setPort(0);
    platform::Socket probe;
    std::string ignored;
    return probe.bindUdp(probeAt, ignored);
}

}  // namespace

bool ListensAt(const std::vector<platform::SocketAddress> &listening,
               const platform::SocketAddress &target) {
    platform::SocketAddress anyV4, anyV6;
    platform::ParseNumericAddress("0.0.0.0", 0, anyV4);
    platform::ParseNumericAddress("::", 0, anyV6);
    for (const auto &own : listening) {
        if (own.port() != target.port()) continue;
        if (own.sameHost(target)) return true;
        const bool wildcard = own.sameHost(anyV4) || own.sameHost(anyV6);
        if (wildcard && IsThisMachine(target)) return true;
    }
    return false;
}

}  // namespace halvic::server
