#include "platform/socket.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

// Not in every MinGW-w64 header set.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace halvic::platform {

static_assert(sizeof(SocketAddress::storage) >= sizeof(sockaddr_storage),
              "SocketAddress must hold any socket address");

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

SOCKET Native(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

const sockaddr *AsSockaddr(const SocketAddress &address) {
    return reinterpret_cast<const sockaddr *>(address.storage);
}
int Family(const SocketAddress &address) {
    return address.length == 0 ? AF_UNSPEC : AsSockaddr(address)->sa_family;
}

void Store(SocketAddress &out, const sockaddr *from, int length) {
    out = SocketAddress{};
    if (from == nullptr || length <= 0 || static_cast<std::size_t>(length) > sizeof(out.storage))
        return;
    std::memcpy(out.storage, from, static_cast<std::size_t>(length));
    out.length = static_cast<std::uint32_t>(length);
}

std::string ErrorText(int error) {
    wchar_t *buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                              buffer[length - 1] == L' ' || buffer[length - 1] == L'.'))
            --length;
        int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                       nullptr, nullptr);
        if (size > 0) {
            text.assign(static_cast<std::size_t>(size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), &text[0], size,
                                nullptr, nullptr);
        }
    }
    if (buffer != nullptr) LocalFree(buffer);
    if (text.empty()) return "error " + std::to_string(error);
    return text + " (error " + std::to_string(error) + ")";
}

std::string Describe(const char *action, const SocketAddress &address, int error) {
    return std::string(action) + " " + address.toString() + ": " + ErrorText(error);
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

IoResult Failure() { return IoResult{IoStatus::Error, 0}; }

// Winsock reports "try again" as WSAEWOULDBLOCK; WSAEINPROGRESS is a
// blocking call under way elsewhere, which also means "not now".
bool WouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }

// Winsock's lengths are int; larger transfers go out in int-sized parts.
int Clamp(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

bool IsV4Mapped(const in6_addr &address) {
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.s6_addr, prefix, sizeof prefix) == 0;
}

bool MappedIPv4(const SocketAddress &address, in_addr &out) {
    if (Family(address) != AF_INET6) return false;
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address.storage);
    if (!IsV4Mapped(in6->sin6_addr)) return false;
    std::memcpy(&out, in6->sin6_addr.s6_addr + 12, sizeof out);
    return true;
}

bool IPv4Of(const SocketAddress &address, in_addr &out) {
    if (Family(address) == AF_INET) {
        out = reinterpret_cast<const sockaddr_in *>(address.storage)->sin_addr;
        return true;
    }
    return MappedIPv4(address, out);
}

}  // namespace

// ---- SocketAddress -----------------------------------------------------------

bool SocketAddress::isIPv6() const { return Family(*this) == AF_INET6; }

std::uint16_t SocketAddress::port() const {
    switch (Family(*this)) {
    case AF_INET:
        return ntohs(reinterpret_cast<const sockaddr_in *>(storage)->sin_port);
    case AF_INET6:
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(storage)->sin6_port);
    default:
        return 0;
    }
}

void SocketAddress::setPort(std::uint16_t value) {
    switch (Family(*this)) {
    case AF_INET:
        reinterpret_cast<sockaddr_in *>(storage)->sin_port = htons(value);
        break;
    case AF_INET6:
        reinterpret_cast<sockaddr_in6 *>(storage)->sin6_port = htons(value);
        break;
    default:
        break;
    }
}

std::string SocketAddress::toString() const {
    char text[INET6_ADDRSTRLEN] = {};
    switch (Family(*this)) {
    case AF_INET: {
        auto in = reinterpret_cast<const sockaddr_in *>(storage)->sin_addr;
        if (!inet_ntop(AF_INET, &in, text, sizeof text)) return "?";
        return std::string(text) + ":" + std::to_string(port());
    }
    case AF_INET6: {
        auto in6 = reinterpret_cast<const sockaddr_in6 *>(storage)->sin6_addr;
        if (!inet_ntop(AF_INET6, &in6, text, sizeof text)) return "?";
        return "[" + std::string(text) + "]:" + std::to_string(port());
    }
    default:
        return "(no address)";
    }
}

bool SocketAddress::sameHost(const SocketAddress &other) const {
    // A dual-stack socket reports IPv4 peers as ::ffff:a.b.c.d; treat both
    // spellings of one IPv4 host as the same host.
    in_addr mine{}, theirs{};
    bool mineV4 = IPv4Of(*this, mine);
    bool theirsV4 = IPv4Of(other, theirs);
    if (mineV4 || theirsV4) return mineV4 && theirsV4 && mine.s_addr == theirs.s_addr;
    if (!isIPv6() || !other.isIPv6()) return false;
    const auto *a = reinterpret_cast<const sockaddr_in6 *>(storage);
    const auto *b = reinterpret_cast<const sockaddr_in6 *>(other.storage);
    return std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0 &&
           a->sin6_scope_id == b->sin6_scope_id;
}

bool ResolveHost(const std::string &host, std::uint16_t port, std::vector<SocketAddress> &out,
                 std::string &error) {
    out.clear();
    if (host.empty()) {
        error = "empty host name";
        return false;
    }
    if (!WinsockReady()) {
        error = "cannot start Winsock";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *list = nullptr;
    // getaddrinfo's results are Winsock error codes, not EAI_ texts.
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        error = "cannot resolve " + host + ": " + ErrorText(rc);
        return false;
    }
    std::vector<SocketAddress> v4, v6;
    for (addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        SocketAddress address;
        Store(address, ai->ai_addr, static_cast<int>(ai->ai_addrlen));
        if (address.empty()) continue;
        address.setPort(port);
        auto &bucket = ai->ai_family == AF_INET ? v4 : v6;
        bool seen = std::any_of(bucket.begin(), bucket.end(), [&](const SocketAddress &a) {
            return a.length == address.length &&
                   std::memcmp(a.storage, address.storage, a.length) == 0;
        });
        if (!seen) bucket.push_back(address);
    }
    freeaddrinfo(list);
    out = std::move(v4);
    out.insert(out.end(), v6.begin(), v6.end());
    if (out.empty()) {
        error = "no IPv4 or IPv6 address for " + host;
        return false;
    }
    return true;
}

bool ParseNumericAddress(const std::string &text, std::uint16_t port, SocketAddress &out) {
    out = SocketAddress{};
    if (!WinsockReady()) return false;
    // inet_pton stops at an embedded NUL, which would accept "1.2.3.4\0junk".
    if (text.find('\0') != std::string::npos) return false;
    sockaddr_in in{};
    if (inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        Store(out, reinterpret_cast<const sockaddr *>(&in), sizeof in);
        return true;
    }
    sockaddr_in6 in6{};
    if (inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        Store(out, reinterpret_cast<const sockaddr *>(&in6), sizeof in6);
        return true;
    }
    return false;
}

// ---- Socket -------------------------------------------------------------------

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
        error = "cannot create socket: " + ErrorText(WSAGetLastError());
        return INVALID_SOCKET;
    }
    NotInherited(s);
    if (!SetNonBlocking(s)) {
        error = "cannot make socket non-blocking: " + ErrorText(WSAGetLastError());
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
    int family = Family(to);
    if (family != AF_INET && family != AF_INET6) {
        error = "connect: no address";
        return ConnectState::Failed;
    }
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
        error = "connect: " + ErrorText(WSAGetLastError());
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
    error = "cannot connect: " + ErrorText(soError);
    close();
    return ConnectState::Failed;
}

bool Socket::listen(const SocketAddress &at, int backlog, std::string &error) {
    close();
    int family = Family(at);
    if (family != AF_INET && family != AF_INET6) {
        error = "listen: no address";
        return false;
    }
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
    int family = Family(at);
    if (family != AF_INET && family != AF_INET6) {
        error = "bind: no address";
        return false;
    }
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

bool Socket::shutdownSend() {
    return valid() && ::shutdown(Native(handle_), SD_SEND) == 0;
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

bool Socket::localAddress(SocketAddress &out) const {
    out = SocketAddress{};
    if (!valid()) return false;
    sockaddr_storage address{};
    int length = sizeof address;
    if (getsockname(Native(handle_), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    Store(out, reinterpret_cast<const sockaddr *>(&address), length);
    return !out.empty();
}

bool Socket::peerAddress(SocketAddress &out) const {
    out = SocketAddress{};
    if (!valid()) return false;
    sockaddr_storage address{};
    int length = sizeof address;
    if (getpeername(Native(handle_), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    Store(out, reinterpret_cast<const sockaddr *>(&address), length);
    return !out.empty();
}

// ---- Poll ---------------------------------------------------------------------

int Poll(PollEntry *entries, std::size_t count, int timeoutMs) {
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
    if (live == 0) {
        // Nothing to wait on: just let the time-out pass, as poll would.
        Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        return 0;
    }
    int rc = WSAPoll(fds, static_cast<ULONG>(live), timeoutMs < 0 ? -1 : timeoutMs);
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
