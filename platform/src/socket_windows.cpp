// Windows: sockets over Winsock, whose calls, error codes and UDP reset reports are not POSIX's.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "platform/timing.h"
#include "socket_internal.h"

#include <mstcpip.h>

// Not in every MinGW-w64 header set.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace halvic::platform {

namespace {

// Winsock is started once, on first use, and never cleaned up: WSACleanup
// must not run from DllMain, where a library's static destructors would
// put it, and the system releases Winsock with the process anyway.
bool WinsockReady() {
    static const bool ready = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

void SetNoDelay(SOCKET s) {
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
}

// Child processes must not keep our sockets open.
void NotInherited(SOCKET s) {
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

bool SetNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

// Winsock reports "try again" as WSAEWOULDBLOCK; WSAEINPROGRESS is a
// blocking call under way elsewhere, which also means "not now".
bool WouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }

// Winsock's lengths are int; larger transfers go out in int-sized parts.
int Clamp(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

// getaddrinfo's results are Winsock error codes, not EAI_ texts.
std::string ResolveErrorText(int result) { return SystemErrorText(result); }

bool SocketLayerReady(std::string *whyNot) {
    if (WinsockReady()) return true;
    if (whyNot) *whyNot = "cannot start Winsock";
    return false;
}

// ---- Socket -------------------------------------------------------------------

bool Socket::valid() const { return Native(handle_) != INVALID_SOCKET; }

void Socket::close() {
    if (valid()) {
        closesocket(Native(handle_));
        handle_ = -1;
    }
}

namespace {

SOCKET OpenSocket(int family, int type, std::string &error) {
    if (!WinsockReady()) {
        error = "cannot create socket: cannot start Winsock";
        return INVALID_SOCKET;
    }
    int protocol = type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
    SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    // Systems before Windows 7 SP1 do not know the flag.
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL)
        s = WSASocketW(family, type, protocol, nullptr, 0, 0);
    if (s == INVALID_SOCKET) {
        error = "cannot create socket: " + SystemErrorText(WSAGetLastError());
        return INVALID_SOCKET;
    }
    NotInherited(s);
    if (!SetNonBlocking(s)) {
        error = "cannot make socket non-blocking: " + SystemErrorText(WSAGetLastError());
        closesocket(s);
        return INVALID_SOCKET;
    }
    if (type == SOCK_DGRAM) {
        // Windows would report an ICMP "port unreachable" for an earlier
        // datagram as a failed receive (WSAECONNRESET); unconnected UDP
        // sockets elsewhere ignore it, and so do ours.
        BOOL report = FALSE;
        DWORD returned = 0;
        WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
                 nullptr);
    }
    return s;
}

}  // namespace

ConnectState Socket::startConnect(const SocketAddress &to, std::string &error) {
    close();
    int family = FamilyFor(to, "connect", error);
    if (family == AF_UNSPEC) return ConnectState::Failed;
    SOCKET s = OpenSocket(family, SOCK_STREAM, error);
    if (s == INVALID_SOCKET) return ConnectState::Failed;
    handle_ = static_cast<std::intptr_t>(s);
    SetNoDelay(s);
    if (::connect(s, AsSockaddr(to), static_cast<int>(to.length)) == 0)
        return ConnectState::Connected;
    int e = WSAGetLastError();
    // A non-blocking connect under way reports WSAEWOULDBLOCK here.
    if (e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR)
        return ConnectState::InProgress;
    error = Describe("cannot connect to", to, e);
    close();
    return ConnectState::Failed;
}

ConnectState Socket::checkConnect(std::string &error) {
    if (!valid()) {
        error = "connect: no socket";
        return ConnectState::Failed;
    }
    // select, not WSAPoll: before Windows 10 2004, WSAPoll never reports a
    // refused connect, while select lists it among the exceptions.
    SOCKET s = Native(handle_);
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval now{0, 0};
    int rc = ::select(0, nullptr, &writable, &failed, &now);
    if (rc == SOCKET_ERROR) {
        error = "connect: " + SystemErrorText(WSAGetLastError());
        close();
        return ConnectState::Failed;
    }
    if (rc == 0) return ConnectState::InProgress;
    int soError = 0;
    int length = sizeof soError;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&soError), &length) != 0)
        soError = WSAGetLastError();
    if (soError == 0 && !FD_ISSET(s, &failed)) return ConnectState::Connected;
    if (soError == 0) soError = WSAECONNRESET;  // hung up as soon as it was made
    error = "cannot connect: " + SystemErrorText(soError);
    close();
    return ConnectState::Failed;
}

bool Socket::listen(const SocketAddress &at, int backlog, std::string &error) {
    close();
    int family = FamilyFor(at, "listen", error);
    if (family == AF_UNSPEC) return false;
    SOCKET s = OpenSocket(family, SOCK_STREAM, error);
    if (s == INVALID_SOCKET) return false;
    handle_ = static_cast<std::intptr_t>(s);
    BOOL on = TRUE;
    // Windows rebinds a port whose old connections linger in TIME_WAIT by
    // itself; SO_REUSEADDR there would let another program steal a port in
    // use, so ours claim theirs exclusively instead.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof on);
    // Keep an IPv6 listener to IPv6, so an IPv4 listener on the same port
    // never collides with it.
    if (family == AF_INET6)
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&on), sizeof on);
    if (::bind(s, AsSockaddr(at), static_cast<int>(at.length)) != 0) {
        error = Describe("cannot bind", at, WSAGetLastError());
        close();
        return false;
    }
    if (::listen(s, backlog > 0 ? backlog : 1) != 0) {
        error = Describe("cannot listen on", at, WSAGetLastError());
        close();
        return false;
    }
    return true;
}

Socket Socket::accept(SocketAddress *peer) {
    if (peer) *peer = SocketAddress{};
    if (!valid()) return Socket();
    sockaddr_storage from{};
    int length = sizeof from;
    SOCKET s = ::accept(Native(handle_), reinterpret_cast<sockaddr *>(&from), &length);
    if (s == INVALID_SOCKET) return Socket();  // nothing waiting, or it went away first
    // An accepted socket inherits the listener's mode; say it anyway, so that
    // no path can hand out a blocking socket.
    if (!SetNonBlocking(s)) {
        closesocket(s);
        return Socket();
    }
    NotInherited(s);
    SetNoDelay(s);
    if (peer) Store(*peer, reinterpret_cast<const sockaddr *>(&from), length);
    return Socket(static_cast<std::intptr_t>(s));
}

bool Socket::bindUdp(const SocketAddress &at, std::string &error) {
    close();
    int family = FamilyFor(at, "bind", error);
    if (family == AF_UNSPEC) return false;
    SOCKET s = OpenSocket(family, SOCK_DGRAM, error);
    if (s == INVALID_SOCKET) return false;
    handle_ = static_cast<std::intptr_t>(s);
    if (::bind(s, AsSockaddr(at), static_cast<int>(at.length)) != 0) {
        error = Describe("cannot bind", at, WSAGetLastError());
        close();
        return false;
    }
    return true;
}

IoResult Socket::receiveFrom(void *buffer, std::size_t size, SocketAddress *from) {
    if (from) *from = SocketAddress{};
    if (!valid()) return Failure();
    sockaddr_storage source{};
    int length = sizeof source;
    int n = ::recvfrom(Native(handle_), static_cast<char *>(buffer), Clamp(size), 0,
                       reinterpret_cast<sockaddr *>(&source), &length);
    std::size_t received = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n == SOCKET_ERROR) {
        int e = WSAGetLastError();
        if (WouldBlock(e)) return IoResult{IoStatus::WouldBlock, 0};
        // A datagram larger than the buffer: Winsock fills the buffer and
        // drops the rest, as elsewhere, but calls it a failure.
        if (e != WSAEMSGSIZE) return Failure();
        received = static_cast<std::size_t>(Clamp(size));
    }
    if (from) Store(*from, reinterpret_cast<const sockaddr *>(&source), length);
    return IoResult{IoStatus::Ok, received};  // 0: an empty datagram
}

IoResult Socket::sendTo(const void *data, std::size_t size, const SocketAddress &to) {
    if (!valid() || to.empty()) return Failure();
    int n = ::sendto(Native(handle_), static_cast<const char *>(data), Clamp(size), 0,
                     AsSockaddr(to), static_cast<int>(to.length));
    if (n == SOCKET_ERROR)
        return WouldBlock(WSAGetLastError()) ? IoResult{IoStatus::WouldBlock, 0} : Failure();
    return IoResult{IoStatus::Ok, static_cast<std::size_t>(n)};
}

IoResult Socket::send(const void *data, std::size_t size) {
    if (!valid()) return Failure();
    if (size == 0) return IoResult{IoStatus::Ok, 0};
    // Windows has no SIGPIPE: a peer that has gone away is just an error.
    int n = ::send(Native(handle_), static_cast<const char *>(data), Clamp(size), 0);
    if (n == SOCKET_ERROR)
        return WouldBlock(WSAGetLastError()) ? IoResult{IoStatus::WouldBlock, 0} : Failure();
    return IoResult{IoStatus::Ok, static_cast<std::size_t>(n)};
}

IoResult Socket::receive(void *buffer, std::size_t size) {
    if (!valid()) return Failure();
    // recv of 0 bytes returns 0, which would read as an orderly close.
    if (size == 0) return IoResult{IoStatus::Ok, 0};
    int n = ::recv(Native(handle_), static_cast<char *>(buffer), Clamp(size), 0);
    if (n == 0) return IoResult{IoStatus::Closed, 0};
    if (n == SOCKET_ERROR)
        return WouldBlock(WSAGetLastError()) ? IoResult{IoStatus::WouldBlock, 0} : Failure();
    return IoResult{IoStatus::Ok, static_cast<std::size_t>(n)};
}

void Socket::abort() {
    if (!valid()) return;
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    setsockopt(Native(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard),
               sizeof hard);
    close();
}

bool Socket::limitSendBuffer(int bytes) {
    return valid() && setsockopt(Native(handle_), SOL_SOCKET, SO_SNDBUF,
                                 reinterpret_cast<const char *>(&bytes), sizeof bytes) == 0;
}

// ---- Poll ---------------------------------------------------------------------

int Poll(PollEntry *entries, std::size_t count, std::chrono::microseconds timeout) {
    if (count > 0 && entries == nullptr) return -1;
    if (!WinsockReady()) return -1;
    // Only live entries that want something go to WSAPoll: it rejects an
    // empty set, and would report hang-ups of entries that want nothing.
    constexpr std::size_t kOnStack = 64;
    WSAPOLLFD local[kOnStack];
    std::size_t localIndex[kOnStack];
    std::vector<WSAPOLLFD> heap;
    std::vector<std::size_t> heapIndex;
    WSAPOLLFD *fds = local;
    std::size_t *index = localIndex;
    if (count > kOnStack) {
        try {
            heap.resize(count);
            heapIndex.resize(count);
        } catch (...) {
            return -1;
        }
        fds = heap.data();
        index = heapIndex.data();
    }
    std::size_t live = 0;
    for (std::size_t i = 0; i < count; ++i) {
        PollEntry &e = entries[i];
        e.readable = e.writable = false;
        // WSAPoll accepts only the "normal data" flags as requests.
        SHORT events = static_cast<SHORT>((e.wantRead ? POLLRDNORM : 0) |
                                          (e.wantWrite ? POLLWRNORM : 0));
        if (e.socket == nullptr || !e.socket->valid() || events == 0) continue;
        fds[live].fd = Native(e.socket->native());
        fds[live].events = events;
        fds[live].revents = 0;
        index[live] = i;
        ++live;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    if (live == 0) {
        // Nothing to wait on: just let the time-out pass, as poll would.
        if (timeout.count() < 0) {
            Sleep(INFINITE);
        } else {
            SleepFor(timeout);
        }
        return 0;
    }
    // WSAPoll counts whole milliseconds and may run a timer tick late, so it
    // waits for all but the last millisecond or two; a high-resolution timer
    // takes the rest, and one more look follows.
    int pollMs = -1;
    if (timeout.count() >= 0) {
        const long long wholeMs = timeout.count() / 1000 - 2;
        pollMs = wholeMs > 0 ? static_cast<int>(std::min<long long>(wholeMs, INT_MAX)) : 0;
    }
    int rc = WSAPoll(fds, static_cast<ULONG>(live), pollMs);
    if (rc == 0 && timeout.count() > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() > 0) {
            SleepFor(left);
            rc = WSAPoll(fds, static_cast<ULONG>(live), 0);
        }
    }
    if (rc == SOCKET_ERROR) return -1;
    int ready = 0;
    for (std::size_t k = 0; k < live; ++k) {
        PollEntry &e = entries[index[k]];
        SHORT r = fds[k].revents;
        const SHORT failure = POLLERR | POLLHUP | POLLNVAL;
        // Failures wake readers and writers alike: the next call reports them.
        e.readable = e.wantRead && (r & (POLLRDNORM | POLLRDBAND | failure)) != 0;
        e.writable = e.wantWrite && (r & (POLLWRNORM | failure)) != 0;
        if (e.readable || e.writable) ++ready;
    }
    return ready;
}

}  // namespace halvic::platform
