// Sockets on any POSIX system; what Linux does in one call is in
// socket_open_linux.cpp, the plain POSIX way in socket_open_posix.cpp.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include "socket_descriptor.h"
#include "socket_internal.h"

namespace halvic::platform {

namespace {

void SetNoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

std::string ResolveErrorText(int result) {
    return result == EAI_SYSTEM ? SystemErrorText(errno) : std::string(gai_strerror(result));
}

// POSIX sockets need no start-up.
bool SocketLayerReady(std::string *) { return true; }

// ---- Socket -------------------------------------------------------------------

bool Socket::valid() const { return handle_ >= 0; }

void Socket::close() {
    if (handle_ >= 0) {
        // Linux and the BSDs release the descriptor even when close reports
        // EINTR, so a retry could close one another thread has just opened.
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

namespace {

int OpenSocket(int family, int type, std::string &error) {
    int fd = OpenSocketDescriptor(family, type);
    if (fd < 0) error = "cannot create socket: " + SystemErrorText(errno);
    return fd;
}

}  // namespace

ConnectState Socket::startConnect(const SocketAddress &to, std::string &error) {
    close();
    int family = FamilyFor(to, "connect", error);
    if (family == AF_UNSPEC) return ConnectState::Failed;
    int fd = OpenSocket(family, SOCK_STREAM, error);
    if (fd < 0) return ConnectState::Failed;
    handle_ = fd;
    SetNoDelay(fd);
    if (::connect(fd, AsSockaddr(to), to.length) == 0) return ConnectState::Connected;
    int e = errno;
    // EINTR: the connect goes on in the background, as with EINPROGRESS.
    if (e == EINPROGRESS || e == EINTR) return ConnectState::InProgress;
    error = Describe("cannot connect to", to, e);
    close();
    return ConnectState::Failed;
}

ConnectState Socket::checkConnect(std::string &error) {
    if (!valid()) {
        error = "connect: no socket";
        return ConnectState::Failed;
    }
    pollfd entry{static_cast<int>(handle_), POLLOUT, 0};
    int rc;
    do {
        rc = ::poll(&entry, 1, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        error = "connect: " + SystemErrorText(errno);
        close();
        return ConnectState::Failed;
    }
    if (rc == 0) return ConnectState::InProgress;
    int soError = 0;
    socklen_t length = sizeof soError;
    if (getsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
        soError = errno;
    if (soError == 0 && (entry.revents & (POLLERR | POLLHUP)) == 0)
        return ConnectState::Connected;
    if (soError == 0) soError = ECONNRESET;  // hung up as soon as it was made
    error = "cannot connect: " + SystemErrorText(soError);
    close();
    return ConnectState::Failed;
}

bool Socket::listen(const SocketAddress &at, int backlog, std::string &error) {
    close();
    int family = FamilyFor(at, "listen", error);
    if (family == AF_UNSPEC) return false;
    int fd = OpenSocket(family, SOCK_STREAM, error);
    if (fd < 0) return false;
    handle_ = fd;
    int on = 1;
    // A restarted server must get its port back while old connections
    // linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keep an IPv6 listener to IPv6, so an IPv4 listener on the same port
    // never collides with it.
    if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, AsSockaddr(at), at.length) != 0) {
        error = Describe("cannot bind", at, errno);
        close();
        return false;
    }
    if (::listen(fd, backlog > 0 ? backlog : 1) != 0) {
        error = Describe("cannot listen on", at, errno);
        close();
        return false;
    }
    return true;
}

Socket Socket::accept(SocketAddress *peer) {
    if (peer) *peer = SocketAddress{};
    if (!valid()) return Socket();
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    int fd = AcceptSocketDescriptor(static_cast<int>(handle_), reinterpret_cast<sockaddr *>(&from),
                                    &length);
    if (fd < 0) return Socket();  // nothing waiting, or it went away first
    SetNoDelay(fd);
    if (peer) Store(*peer, reinterpret_cast<const sockaddr *>(&from), length);
    return Socket(fd);
}

bool Socket::bindUdp(const SocketAddress &at, std::string &error) {
    close();
    int family = FamilyFor(at, "bind", error);
    if (family == AF_UNSPEC) return false;
    int fd = OpenSocket(family, SOCK_DGRAM, error);
    if (fd < 0) return false;
    handle_ = fd;
    if (::bind(fd, AsSockaddr(at), at.length) != 0) {
        error = Describe("cannot bind", at, errno);
        close();
        return false;
    }
    return true;
}

IoResult Socket::receiveFrom(void *buffer, std::size_t size, SocketAddress *from) {
    if (from) *from = SocketAddress{};
    if (!valid()) return Failure();
    sockaddr_storage source{};
    socklen_t length;
    ssize_t n;
    do {
        length = sizeof source;
        n = ::recvfrom(static_cast<int>(handle_), buffer, size, 0,
                       reinterpret_cast<sockaddr *>(&source), &length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return WouldBlock(errno) ? IoResult{IoStatus::WouldBlock, 0} : Failure();
    if (from) Store(*from, reinterpret_cast<const sockaddr *>(&source), length);
    return IoResult{IoStatus::Ok, static_cast<std::size_t>(n)};  // 0: an empty datagram
}

IoResult Socket::sendTo(const void *data, std::size_t size, const SocketAddress &to) {
    if (!valid() || to.empty()) return Failure();
    ssize_t n = SendWithoutSignal(static_cast<int>(handle_), data, size, AsSockaddr(to), to.length);
    if (n < 0) return WouldBlock(errno) ? IoResult{IoStatus::WouldBlock, 0} : Failure();
    return IoResult{IoStatus::Ok, static_cast<std::size_t>(n)};
}

IoResult Socket::send(const void *data, std::size_t size) {
    if (!valid()) return Failure();
    if (size == 0) return IoResult{IoStatus::Ok, 0};
    // A peer that has gone away yields EPIPE, not SIGPIPE.
    ssize_t n = SendWithoutSignal(static_cast<int>(handle_), data, size, nullptr, 0);
    if (n < 0) return WouldBlock(errno) ? IoResult{IoStatus::WouldBlock, 0} : Failure();
    return IoResult{IoStatus::Ok, static_cast<std::size_t>(n)};
}

IoResult Socket::receive(void *buffer, std::size_t size) {
    if (!valid()) return Failure();
    // recv of 0 bytes returns 0, which would read as an orderly close.
    if (size == 0) return IoResult{IoStatus::Ok, 0};
    ssize_t n;
    do {
        n = ::recv(static_cast<int>(handle_), buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return IoResult{IoStatus::Closed, 0};
    if (n < 0) return WouldBlock(errno) ? IoResult{IoStatus::WouldBlock, 0} : Failure();
    return IoResult{IoStatus::Ok, static_cast<std::size_t>(n)};
}

void Socket::abort() {
    if (!valid()) return;
    linger hard{1, 0};
    setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
}

bool Socket::limitSendBuffer(int bytes) {
    return valid() &&
           setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

// ---- Poll ---------------------------------------------------------------------

namespace {

int PollFds(pollfd *fds, std::size_t count, std::chrono::microseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + (timeout.count() < 0 ? Clock::duration::zero() : timeout);
    for (;;) {
        auto left = std::chrono::microseconds(-1);
        if (timeout.count() >= 0) {
            left = std::chrono::duration_cast<std::chrono::microseconds>(
                std::max(Clock::duration::zero(), deadline - Clock::now()));
        }
        int rc = PollDescriptors(fds, static_cast<nfds_t>(count), left);
        // Interrupted: wait on for whatever is left of the time-out.
        if (rc >= 0 || errno != EINTR) return rc;
    }
}

}  // namespace

int Poll(PollEntry *entries, std::size_t count, std::chrono::microseconds timeout) {
    if (count > 0 && entries == nullptr) return -1;
    constexpr std::size_t kOnStack = 64;
    pollfd local[kOnStack];
    std::vector<pollfd> heap;
    pollfd *fds = local;
    if (count > kOnStack) {
        try {
            heap.resize(count);
        } catch (...) {
            return -1;
        }
        fds = heap.data();
    }
    for (std::size_t i = 0; i < count; ++i) {
        PollEntry &e = entries[i];
        e.readable = e.writable = false;
        short events = static_cast<short>((e.wantRead ? POLLIN : 0) | (e.wantWrite ? POLLOUT : 0));
        // Entries that want nothing are left out: poll would still report
        // their hang-ups and end the wait for nobody.
        bool live = e.socket != nullptr && e.socket->valid() && events != 0;
        fds[i].fd = live ? static_cast<int>(e.socket->native()) : -1;
        fds[i].events = events;
        fds[i].revents = 0;
    }
    int rc = PollFds(fds, count, timeout);
    if (rc < 0) return -1;
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
        PollEntry &e = entries[i];
        short r = fds[i].revents;
        const short failure = POLLERR | POLLHUP | POLLNVAL;
        // Failures wake readers and writers alike: the next call reports them.
        e.readable = e.wantRead && (r & (POLLIN | failure)) != 0;
        e.writable = e.wantWrite && (r & (POLLOUT | failure)) != 0;
        if (e.readable || e.writable) ++ready;
    }
    return ready;
}

}  // namespace halvic::platform
