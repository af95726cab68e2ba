// A thin, non-blocking socket layer: just what a VRPN peer needs, one
// implementation per OS. Every socket it hands out is non-blocking, never
// raises SIGPIPE, and has TCP_NODELAY set when it is a TCP stream. Nothing
// here changes process-wide signal settings. No call throws.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvic::platform {

// An IPv4 or IPv6 address with a port, stored opaquely.
struct SocketAddress {
    alignas(8) unsigned char storage[128] = {};
    std::uint32_t length = 0;  // 0: no address

    bool empty() const { return length == 0; }
    bool isIPv6() const;
    std::uint16_t port() const;
    void setPort(std::uint16_t port);
    // "127.0.0.1:3883" or "[::1]:3883"
    std::string toString() const;
    // Same IP address, whatever the ports.
    bool sameHost(const SocketAddress &other) const;
};

// Resolves a host name or numeric literal (IPv4 first, then IPv6) for TCP.
// Blocking. Returns false and sets `error` when nothing resolves.
bool ResolveHost(const std::string &host, std::uint16_t port,
                 std::vector<SocketAddress> &out, std::string &error);

// Parses a numeric address literal only ("127.0.0.1", "::1"); no lookup.
bool ParseNumericAddress(const std::string &text, std::uint16_t port, SocketAddress &out);

// The IPv4 address an IPv4-mapped IPv6 address (::ffff:a.b.c.d) stands
// for, with its port; any other address as it is. An IPv4 socket cannot
// send to the mapped spelling of the very host it could reach.
SocketAddress WithoutIPv4Mapping(const SocketAddress &address);

enum class IoStatus {
    Ok,          // `bytes` were transferred (may be fewer than asked)
    WouldBlock,  // nothing can be transferred now
    Closed,      // the peer closed the stream in order (receive only)
    Error,       // reset or other failure; close the socket
};

struct IoResult {
    IoStatus status = IoStatus::Error;
    std::size_t bytes = 0;
};

enum class ConnectState { Connected, InProgress, Failed };

// A move-only owned socket; closes on destruction.
class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(Socket &&other) noexcept;
    Socket &operator=(Socket &&other) noexcept;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    bool valid() const;
    void close();

    // --- TCP client ---
    // Starts a non-blocking connect. Connected or InProgress leave the
    // socket open; Failed leaves it closed and sets `error`.
    ConnectState startConnect(const SocketAddress &to, std::string &error);
    // For a connect in progress: has it finished, and how?
    ConnectState checkConnect(std::string &error);

    // --- TCP server ---
    // Listens on `at` (port 0: any free port) with SO_REUSEADDR on POSIX
    // (SO_EXCLUSIVEADDRUSE on Windows) so a restarted server binds at once.
    bool listen(const SocketAddress &at, int backlog, std::string &error);
    // One pending connection, or an invalid Socket when none is waiting.
    Socket accept(SocketAddress *peer);

    // --- UDP ---
    bool bindUdp(const SocketAddress &at, std::string &error);
    IoResult receiveFrom(void *buffer, std::size_t size, SocketAddress *from);
    IoResult sendTo(const void *data, std::size_t size, const SocketAddress &to);

    // --- streams ---
    IoResult send(const void *data, std::size_t size);
    IoResult receive(void *buffer, std::size_t size);

    // Closes with RST instead of FIN (SO_LINGER 0). After the peer has
    // closed first, this keeps the peer's end of the connection out of
    // TIME_WAIT, so a server that binds without port reuse can listen on
    // its port again at once. Also what tests use to send resets.
    void abort();

    // Asks the system to buffer at most about `bytes` of unsent stream data
    // (SO_SNDBUF; Linux doubles the figure for its bookkeeping). False when
    // refused.
    bool limitSendBuffer(int bytes);

    bool localAddress(SocketAddress &out) const;

    // Native handle, for Poll and for calls this layer does not wrap.
    std::intptr_t native() const { return handle_; }

private:
    explicit Socket(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

struct PollEntry {
    const Socket *socket = nullptr;
    bool wantRead = false;
    bool wantWrite = false;
    // results
    bool readable = false;  // also set on hang-up or error, so a read reports it
    bool writable = false;
};

// Waits up to `timeoutMs` (0: just look, -1: no limit) until an entry is
// ready. Returns the number of ready entries, 0 on time-out, -1 on error.
int Poll(PollEntry *entries, std::size_t count, int timeoutMs);
// The same to the microsecond (negative: no limit), for a loop that must act
// at a given moment: it ends within tens of microseconds of the time-out
// where the system allows (ppoll on Linux; a high-resolution timer for the
// last part of the wait on Windows), not at the next whole millisecond.
int Poll(PollEntry *entries, std::size_t count, std::chrono::microseconds timeout);

}  // namespace halvic::platform
