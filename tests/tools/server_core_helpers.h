// Small helpers shared by the server core's unit tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/socket.h"

namespace halvic::server::test {

inline platform::SocketAddress Address(const std::string &host, std::uint16_t port) {
    platform::SocketAddress address;
    EXPECT_TRUE(platform::ParseNumericAddress(host, port, address)) << host;
    return address;
}

inline std::uint64_t Bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline double FromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace halvic::server::test
