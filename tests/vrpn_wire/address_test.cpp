// Which device addresses we serve, and that every refused one says why.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "address.h"

using halvic::vrpn::DeviceAddress;
using halvic::vrpn::ParseDeviceAddress;

TEST(DeviceAddress, AcceptedFormsGiveDeviceHostAndPort) {
    const struct {
        const char *text;
        const char *device;
        const char *host;
        std::uint16_t port;
    } cases[] = {
        {"Analog0@localhost", "Analog0", "localhost", 3883},
        {"Analog0@127.0.0.1", "Analog0", "127.0.0.1", 3883},
        {"Analog0@localhost:4001", "Analog0", "localhost", 4001},
        {"iOS0@tcp://localhost", "iOS0", "localhost", 3883},
        {"iOS0@tcp://127.0.0.1:4001", "iOS0", "127.0.0.1", 4001},
        {"iOS0@tcp:localhost", "iOS0", "localhost", 3883},
        {"iOS0@tcp:host.example.org:1", "iOS0", "host.example.org", 1},
        {"iOS0@x-vrpn://server", "iOS0", "server", 3883},
        {"iOS0@x-vrpn://server:65535", "iOS0", "server", 65535},
        {"iOS0@x-vrpn:server:3884", "iOS0", "server", 3884},
        {"iOS0@TCP://Server", "iOS0", "Server", 3883},  // scheme case ignored, host kept
        {"iOS0@[::1]", "iOS0", "::1", 3883},
        {"iOS0@[::1]:3883", "iOS0", "::1", 3883},
        {"iOS0@tcp://[::1]", "iOS0", "::1", 3883},
        {"iOS0@tcp://[fe80::1%eth0]:4001", "iOS0", "fe80::1%eth0", 4001},
        {"iOS0@x-vrpn:[2001:db8::7]:9", "iOS0", "2001:db8::7", 9},
        {"Tracker Zero@localhost", "Tracker Zero", "localhost", 3883},
        {"a@h:03883", "a", "h", 3883},
        // Log playback is refused by its scheme only; hosts may contain "file:".
        {"iOS0@myfile:3883", "iOS0", "myfile", 3883},
        {"iOS0@tcp://profile:3883", "iOS0", "profile", 3883},
        {"iOS0@tcp://file:3883", "iOS0", "file", 3883},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        DeviceAddress address;
        ASSERT_NO_THROW(address = ParseDeviceAddress(c.text));
        EXPECT_EQ(address.device, c.device);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
    }
}

TEST(DeviceAddress, RefusedFormsNameTheAddressAndTheReason) {
    const struct {
        std::string text;
        const char *reason;  // must appear in the message
    } cases[] = {
        {"Analog0", "missing '@'"},
        {"", "missing '@'"},
        {"@localhost", "empty device"},
        {"Analog0@", "empty host"},
        {"Analog0@:3883", "empty host"},
        {"Analog0@tcp://", "empty host"},
        {"Analog0@tcp://:4001", "empty host"},
        {"Analog0@localhost:", "empty port"},
        {"Analog0@localhost:0", "outside 1..65535"},
        {"Analog0@localhost:65536", "outside 1..65535"},
        {"Analog0@localhost:99999999999999999999", "outside 1..65535"},
        {"Analog0@localhost:38a3", "not a decimal number"},
        {"Analog0@localhost:-1", "not a decimal number"},
        {"Analog0@localhost: 3883", "not a decimal number"},
        {"Analog0@127.0.0.1:abc", "not a decimal number"},
        {"A@B@localhost", "more than one '@'"},
        {"Analog0@x-vrsh://host/program,arg", "x-vrsh"},
        {"Analog0@x-vrsh:host", "x-vrsh"},
        {"Analog0@tcp://host/x-vrsh", "x-vrsh"},
        {"Analog0@X-VRSH://host", "x-vrsh"},
        {"Analog0@file:log.vrpn", "file:"},
        {"Analog0@file:///tmp/log.vrpn", "file:"},
        {"Analog0@mpi:host", "mpi:"},
        {"Analog0@mpi://host", "mpi:"},
        {"Analog0@loopback:", "loopback:"},
        {"Analog0@http://host", "scheme 'http://'"},
        {"Analog0@udp:host", "scheme 'udp:'"},
        {"Analog0@tcp://host/path", "'/'"},
        {"Analog0@host/x", "'/'"},
        {"Analog0@my host", "whitespace"},
        {"Analog0@host\t", "whitespace"},
        {"Analog0@::1", "brackets"},
        {"Analog0@tcp://::1:3883", "brackets"},
        {"Analog0@[::1", "unclosed '['"},
        {"Analog0@[::1]x", "after ']'"},
        {"Analog0@[]", "empty IPv6"},
        {"Analog0@[localhost]", "only around an IPv6"},
        {"Analog0@[::1]:", "empty port"},
        {"Analog0@[::1]:70000", "outside 1..65535"},
        {"Analog0@ho]st", "brackets"},
        {std::string(96, 'd') + "@localhost", "longer than 95"},
        {std::string("Ana\nlog0@localhost"), "control character"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseDeviceAddress(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << "not one line: " << message;
            if (c.text.find('\n') == std::string::npos && c.text.find('\t') == std::string::npos) {
                EXPECT_NE(message.find("'" + c.text + "'"), std::string::npos) << message;
            }
        }
    }
}
