// A TCP relay on loopback for tests that restart a server: the relay's port
// is the one the client is given, held from the relay's start to its end,
// while each new server takes a fresh port of its own. A port given up
// between two servers could be taken by anyone in the meantime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace halvic::testing {

class TcpRelay {
public:
    // Listens on 127.0.0.1 at a free port; no upstream yet.
    TcpRelay();
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    std::uint16_t port() const;

    // Where connections accepted from now on are piped to (127.0.0.1:port);
    // 0: nowhere, so each accepted connection is reset at once, the nearest
    // a held port comes to a refused connect. Open connections keep their
    // upstream: they end when either side closes.
    void setUpstream(std::uint16_t port);

    // Connections accepted so far, piped or reset.
    std::size_t accepted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvic::testing
