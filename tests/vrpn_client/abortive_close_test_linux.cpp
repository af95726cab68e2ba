// A stock server binds its port without SO_REUSEADDR, so any connection of
// its port left in TIME_WAIT keeps it from listening again for about a
// minute. When such a server closes first, our client must leave it none.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "remote_helpers.h"
#include "vrpn_Analog.h"

namespace halvic::testing {
namespace {

using std::chrono::milliseconds;

// A plain descriptor, closed on scope exit.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return at;
}

// Binds like a stock server: no port reuse option of any kind.
int BindPlain(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in at = Loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(AbortiveCloseTest, ServerThatClosesFirstCanBindItsPortAgainAtOnce) {
    Fd listener(BindPlain(0));
    ASSERT_GE(listener.fd, 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr *>(&bound), &length), 0);
    const std::uint16_t port = ntohs(bound.sin_port);

    vrpn_Analog_Remote remote(("iOS0@127.0.0.1:" + std::to_string(port)).c_str());
    int accepted = -1;
    ASSERT_TRUE(PumpUntil(remote, milliseconds(3000), [&] {
        accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        return accepted >= 0;
    }));
    Fd connection(accepted);
    // Take everything the client sends first (cookie, descriptions): a close
    // with unread input would be a reset from the server, which leaves no
    // TIME_WAIT by itself and would prove nothing.
    PumpFor(remote, milliseconds(300));
    char buffer[4096];
    while (::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    connection.close();
    listener.close();

    // The server restarts: it must get its port back while the client is
    // still serviced, not a minute later.
    bool rebound = false;
    int lastError = 0;
    PumpUntil(remote, milliseconds(5000), [&] {
        Fd again(BindPlain(port));
        lastError = errno;
        rebound = again.fd >= 0;
        return rebound;
    });
    EXPECT_TRUE(rebound) << "bind 127.0.0.1:" << port << ": " << std::strerror(lastError);
}

}  // namespace
}  // namespace halvic::testing
