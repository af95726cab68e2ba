// The connect request fuzz body: a UDP datagram as halvic-server judges it,
// shared by the libFuzzer target and the test that replays the named
// regression inputs in every ordinary build.
//
// The whole input is the datagram. Whatever ParseConnectRequest accepts must
// be a plain host word and a port of 1024 to 65535 that parse the same way
// again; whatever it refuses must say which of the three stock reasons
// applies. An accepted request is then followed (or not) from an IPv4 and an
// IPv6 source: a call-back only ever goes to the source's own address, with
// the requested port. Any broken invariant aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "body_support.h"
#include "connect_request.h"

namespace halvic::fuzz {

namespace connect_request_detail {

inline void Require(bool ok, const char *what) {
    if (!ok) InvariantBroken("connect request", what);
}

inline bool StartsWith(const std::string &text, const char *prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace connect_request_detail

inline void RunConnectRequest(const std::uint8_t *data, std::size_t size) {
    namespace d = connect_request_detail;
    server::ConnectRequest request;
    std::string error;
    if (!server::ParseConnectRequest(data, size, request, error)) {
        d::Require(d::StartsWith(error, "Malformed request") || d::StartsWith(error, "Bad port") ||
                       d::StartsWith(error, "Bad hostname"),
                   "a refusal gives a stock reason");
        return;
    }
    d::Require(!request.host.empty() && request.host.size() <= server::kMaxConnectRequest,
               "the host is a non-empty part of the request");
    for (char c : request.host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.';
        d::Require(plain, "the host is letters, digits and dots");
    }
    d::Require(request.port >= 1024, "the port is 1024 or above");

    const std::string again = request.host + " " + std::to_string(request.port);
    server::ConnectRequest reparsed;
    d::Require(server::ParseConnectRequest(reinterpret_cast<const std::uint8_t *>(again.data()),
                                           again.size(), reparsed, error) &&
                   reparsed.host == request.host && reparsed.port == request.port,
               "an accepted request reads the same when written out again");

    for (const char *sourceText : {"127.0.0.1", "::1"}) {
        platform::SocketAddress source, target, named;
        if (!platform::ParseNumericAddress(sourceText, 41000, source)) continue;
        std::string why;
        if (!server::CallBackAddress(request, source, target, why)) {
            d::Require(!why.empty(), "a request not followed says why");
            continue;
        }
        d::Require(platform::ParseNumericAddress(request.host, request.port, named),
                   "only numeric hosts are followed");
        d::Require(target.sameHost(source) && target.port() == request.port,
                   "a call-back goes to the source, at the requested port");
    }
}

}  // namespace halvic::fuzz
