#include "connect_request.h"

#include <vector>

namespace halvic::server {

namespace {

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.';
}
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool ParseConnectRequest(const std::uint8_t *data, std::size_t size, ConnectRequest &request,
                         std::string &error) {
    if (size > kMaxConnectRequest) size = kMaxConnectRequest;
    // The text ends at the first NUL, as it does for a stock server.
    std::string text(reinterpret_cast<const char *>(data), size);
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);

    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t hostStart = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    const std::string host = text.substr(hostStart, i - hostStart);
    const std::size_t blanks = i;
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t portStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const std::string portText = text.substr(portStart, i - portStart);
    while (i < text.size() && IsBlank(text[i])) ++i;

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
    bool matches = false;
    if (platform::ParseNumericAddress(request.host, request.port, named)) {
        matches = named.sameHost(source);
    } else {
        std::vector<platform::SocketAddress> resolved;
        std::string reason;
        if (!platform::ResolveHost(request.host, request.port, resolved, reason)) {
            error = "request names '" + request.host + "', which does not resolve: " + reason;
            return false;
        }
        for (const auto &address : resolved) matches = matches || address.sameHost(source);
    }
    if (!matches) {
        error = "request names '" + request.host + "' but came from " + source.toString() +
                "; not followed";
        return false;
    }
    target = source;
    target.setPort(request.port);
    return true;
}

}  // namespace halvic::server
