// halvic-server's connect requests: what a client's UDP request asks for,
// where a call-back may go, and which addresses are this server's own.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connect_request.h"
#include "server_core_helpers.h"
#include "vrpn_bytes.h"

namespace halvic::server {

namespace {

using test::Address;

struct RequestCase {
    std::string text;  // NUL bytes written as \0 in the literal
    bool accepted;
    std::string host;
    std::uint16_t port;
    std::string reason;  // start of the error when refused
};

// The request's text, its NUL bytes shown as \0.
void PrintTo(const RequestCase &c, std::ostream *out) {
    *out << '"';
    for (char ch : c.text) {
        if (ch == '\0') {
            *out << "\\0";
        } else {
            *out << ch;
        }
    }
    *out << '"';
}

class ConnectRequestParsing : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ConnectRequestParsing, JudgesLikeAStockServer) {
    const RequestCase &c = GetParam();
    ConnectRequest request;
    std::string error;
    const bool ok = ParseConnectRequest(reinterpret_cast<const std::uint8_t *>(c.text.data()),
                                        c.text.size(), request, error);
    ASSERT_EQ(ok, c.accepted) << error;
    if (ok) {
        EXPECT_EQ(request.host, c.host);
        EXPECT_EQ(request.port, c.port);
    } else {
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
    }
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectRequestParsing,
    ::testing::Values(
        RequestCase{"127.0.0.1 55333\0"s, true, "127.0.0.1", 55333, ""},
        RequestCase{"127.0.0.1 55333"s, true, "127.0.0.1", 55333, ""},
        RequestCase{"localhost 4001\0garbage after the NUL"s, true, "localhost", 4001, ""},
        RequestCase{"127.0.0.1 1024\n"s, true, "127.0.0.1", 1024, ""},
        RequestCase{"127.0.0.1 1023\0"s, false, "", 0, "Bad port"},
        RequestCase{"127.0.0.1 0\0"s, false, "", 0, "Bad port"},
        RequestCase{"127.0.0.1 65536\0"s, false, "", 0, "Bad port"},
        RequestCase{"127.0.0.1 99999999999999999999\0"s, false, "", 0, "Bad port"},
        RequestCase{"127.0.0.1\0"s, false, "", 0, "Malformed"},
        RequestCase{"127.0.0.1 \0"s, false, "", 0, "Malformed"},
        RequestCase{" 4000\0"s, false, "", 0, "Malformed"},
        RequestCase{""s, false, "", 0, "Malformed"},
        RequestCase{"\0\0\0\0"s, false, "", 0, "Malformed"},
        RequestCase{"127.0.0.1 4000x\0"s, false, "", 0, "Malformed"},
        RequestCase{"127.0.0.1 4000 5000\0"s, false, "", 0, "Malformed"},
        RequestCase{"127.0.0.1 -4000\0"s, false, "", 0, "Malformed"},
        RequestCase{"host;rm 4000\0"s, false, "", 0, "Bad hostname"},
        RequestCase{"::1 4000\0"s, false, "", 0, "Bad hostname"},
        RequestCase{"a_b 4000\0"s, false, "", 0, "Bad hostname"}));

TEST(ConnectRequestParsing, LooksOnlyAtTheFirst199Bytes) {
    std::string text = "127.0.0.1 4000";
    text.append(kMaxConnectRequest - text.size(), ' ');
    text += "junk beyond what a stock server reads";
    ConnectRequest request;
    std::string error;
    EXPECT_TRUE(ParseConnectRequest(reinterpret_cast<const std::uint8_t *>(text.data()),
                                    text.size(), request, error))
        << error;
}


TEST(CallBack, GoesToTheDatagramSourceWithTheNamedPort) {
    platform::SocketAddress target;
    std::string error;
    ASSERT_TRUE(CallBackAddress({"127.0.0.1", 5000}, Address("127.0.0.1", 41000), target, error))
        << error;
    EXPECT_EQ(target.toString(), "127.0.0.1:5000");
}

TEST(CallBack, RefusesNamesWithoutLookingThemUp) {
    platform::SocketAddress target;
    std::string error;
    // Even the name of the source itself: resolving it would block the loop.
    EXPECT_FALSE(CallBackAddress({"localhost", 5001}, Address("127.0.0.1", 41000), target, error));
    EXPECT_NE(error.find("not a numeric address"), std::string::npos) << error;
}

TEST(CallBack, RefusesAHostOtherThanTheSource) {
    platform::SocketAddress target;
    std::string error;
    EXPECT_FALSE(CallBackAddress({"127.0.0.2", 5000}, Address("127.0.0.1", 41000), target, error));
    EXPECT_NE(error.find("not followed"), std::string::npos) << error;
    EXPECT_FALSE(CallBackAddress({"10.1.2.3", 5000}, Address("127.0.0.1", 41000), target, error));
    EXPECT_FALSE(CallBackAddress({"localhost", 5000}, Address("127.0.0.9", 41000), target, error));
    EXPECT_FALSE(CallBackAddress({"no.such.host.invalid", 5000}, Address("127.0.0.1", 41000),
                                 target, error));
}

struct OwnAddressCase {
    std::string listening;  // as bound
    std::string target;
    std::uint16_t targetPort;  // 0: the listening port
    bool own;
};

void PrintTo(const OwnAddressCase &c, std::ostream *out) {
    *out << c.target << " against " << c.listening;
}

class OwnAddress : public ::testing::TestWithParam<OwnAddressCase> {};

TEST_P(OwnAddress, ACallBackThereWouldReachThisServer) {
    const OwnAddressCase &c = GetParam();
    if (c.listening.find(':') != std::string::npos || c.target.find(':') != std::string::npos) {
        platform::Socket probe;
        std::string ignored;
        if (!probe.bindUdp(Address("::1", 0), ignored)) GTEST_SKIP() << "no IPv6 loopback";
    }
    const std::uint16_t port = 40123;
    const std::vector<platform::SocketAddress> listening = {Address(c.listening, port)};
    EXPECT_EQ(ListensAt(listening, Address(c.target, c.targetPort ? c.targetPort : port)), c.own);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnAddress,
    ::testing::Values(OwnAddressCase{"127.0.0.1", "127.0.0.1", 0, true},
                      OwnAddressCase{"127.0.0.1", "127.0.0.1", 40124, false},
                      OwnAddressCase{"127.0.0.1", "127.0.0.2", 0, false},
                      OwnAddressCase{"127.0.0.1", "::ffff:127.0.0.1", 0, true},
                      // A wildcard bind listens on every local address...
                      OwnAddressCase{"0.0.0.0", "127.0.0.1", 0, true},
                      OwnAddressCase{"0.0.0.0", "127.0.0.2", 0, true},
                      OwnAddressCase{"0.0.0.0", "::ffff:127.0.0.1", 0, true},
                      // ...but not on another host's (TEST-NET-1 is nobody's).
                      OwnAddressCase{"0.0.0.0", "192.0.2.1", 0, false},
                      OwnAddressCase{"::1", "::1", 0, true},
                      OwnAddressCase{"::", "::1", 0, true},
                      OwnAddressCase{"::", "::1", 40124, false},
                      OwnAddressCase{"::", "2001:db8::1", 0, false}));

}  // namespace
}  // namespace halvic::server
