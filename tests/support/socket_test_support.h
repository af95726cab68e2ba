// Loopback helpers shared by the socket tests: bounded waits only.
#pragma once

#include "platform/socket.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace halvic::platform::testing {

inline SocketAddress Loopback4(std::uint16_t port = 0) {
    SocketAddress address;
    EXPECT_TRUE(ParseNumericAddress("127.0.0.1", port, address));
    return address;
}

// Polls one socket until it is ready or `timeoutMs` passes.
inline bool WaitReady(const Socket &socket, bool forWrite, int timeoutMs = 2000) {
    PollEntry entry;
    entry.socket = &socket;
    entry.wantRead = !forWrite;
    entry.wantWrite = forWrite;
    return Poll(&entry, 1, timeoutMs) == 1;
}

// Receives one datagram on a non-blocking socket, trying for about a second:
// one sent over loopback may take a moment to be there. Anything but
// "would block" ends the tries and is handed back.
inline IoResult ReceiveDatagram(Socket &socket, void *buffer, std::size_t size) {
    IoResult got{};
    for (int i = 0; i < 100; ++i) {
        got = socket.receiveFrom(buffer, size, nullptr);
        if (got.status != IoStatus::WouldBlock) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
}

// Drives a non-blocking connect to its end (or 2 s).
inline ConnectState Connect(Socket &socket, const SocketAddress &to, std::string &error) {
    ConnectState state = socket.startConnect(to, error);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (state == ConnectState::InProgress && std::chrono::steady_clock::now() < deadline) {
        WaitReady(socket, true, 50);
        state = socket.checkConnect(error);
    }
    return state;
}

inline Socket AcceptOne(Socket &listener) {
    if (!WaitReady(listener, false)) return Socket();
    return listener.accept(nullptr);
}

// A connected client/server pair over loopback through a listener.
struct Pair {
    Socket listener, client, server;
    std::uint16_t port = 0;

    explicit Pair(const SocketAddress &at = Loopback4()) {
        std::string error;
        if (!listener.listen(at, 4, error)) {
            ADD_FAILURE() << error;
            return;
        }
        SocketAddress bound;
        EXPECT_TRUE(listener.localAddress(bound));
        port = bound.port();
        SocketAddress to = at;
        to.setPort(port);
        EXPECT_EQ(Connect(client, to, error), ConnectState::Connected) << error;
        server = AcceptOne(listener);
        EXPECT_TRUE(server.valid());
    }
};

}  // namespace halvic::platform::testing
