// The parts of Socket that are the same on every system; socket_posix.cpp
// and socket_windows.cpp hold the rest.
#include "socket_internal.h"

namespace halvic::platform {

std::string Describe(const char *action, const SocketAddress &address, int error) {
    return std::string(action) + " " + address.toString() + ": " + SystemErrorText(error);
}

int FamilyFor(const SocketAddress &at, const char *action, std::string &error) {
    int family = Family(at);
    if (family == AF_INET || family == AF_INET6) return family;
    error = std::string(action) + ": no address";
    return AF_UNSPEC;
}

Socket::~Socket() { close(); }

Socket::Socket(Socket &&other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

Socket &Socket::operator=(Socket &&other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

bool Socket::localAddress(SocketAddress &out) const {
    out = SocketAddress{};
    if (!valid()) return false;
    sockaddr_storage address{};
    SockLen length = sizeof address;
    if (getsockname(Native(handle_), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    Store(out, reinterpret_cast<const sockaddr *>(&address), length);
    return !out.empty();
}

int Poll(PollEntry *entries, std::size_t count, int timeoutMs) {
    return Poll(entries, count, std::chrono::microseconds(timeoutMs < 0 ? -1 : 1000LL * timeoutMs));
}

}  // namespace halvic::platform
