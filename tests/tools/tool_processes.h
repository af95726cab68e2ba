// Running halvic-server and halvic-monitor from tests, and a raw TCP peer
// that reads the server's stream message by message.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "text_search.h"
#include "this_process.h"
#include "platform/socket.h"
#include "wire.h"

namespace halvic::testing {

using namespace std::chrono_literals;

std::string ServerPath();
std::string MonitorPath();

// halvic-server with `args` plus "--port 0" unless a port is given; waits
// for its "serving" line and parses the port from it. A test that starts a
// server again on the same port gives both the port of PickFreePort(): one
// the system picked could be taken by a connect in between, and one picked
// otherwise by another test.
struct ServerProcess {
    explicit ServerProcess(std::vector<std::string> args,
                           const ChildProcess::Options &options = {});
    std::unique_ptr<ChildProcess> process;
    std::uint16_t port = 0;
};

// Number of complete lines in `text`.
std::size_t LineCount(const std::string &text);
// Waits until `process` has printed at least `lines` complete lines.
bool WaitForLines(const ChildProcess &process, std::size_t lines,
                  std::chrono::milliseconds timeout);

struct ReceivedMessage {
    vrpn::wire::Header header;
    std::vector<std::uint8_t> payload;
};

// A blocking-with-time-out TCP client over the non-blocking socket layer.
class RawPeer {
public:
    // Connects to 127.0.0.1:port (or `host`); fails the test when it cannot.
    explicit RawPeer(std::uint16_t port, const std::string &host = "127.0.0.1");
    // Wraps an accepted socket.
    explicit RawPeer(platform::Socket socket);

    bool sendAll(const std::vector<std::uint8_t> &bytes);
    // Reads exactly `size` bytes, or returns false on time-out or close.
    bool readExactly(std::size_t size, std::vector<std::uint8_t> &out,
                     std::chrono::milliseconds timeout);
    bool readMessage(ReceivedMessage &message, std::chrono::milliseconds timeout);
    // Reads messages until one of this type arrives (others are skipped).
    bool readUntilType(std::int32_t type, ReceivedMessage &message, std::chrono::milliseconds timeout);
    // True when the peer closed (or reset) within `timeout`; data is discarded.
    bool waitForClose(std::chrono::milliseconds timeout);
    // Completes the client side of the handshake: reads and checks the
    // server's cookie, sends ours.
    bool handshake(std::chrono::milliseconds timeout = 2s);

    platform::Socket &socket() { return socket_; }

private:
    platform::Socket socket_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;  // bytes of buffer_ already handed out
};

// A TCP listener on `host` with a free port, for call-backs.
struct Listener {
    explicit Listener(const std::string &host = "127.0.0.1");
    // Waits for one connection; an invalid socket on time-out.
    platform::Socket accept(std::chrono::milliseconds timeout);
    platform::Socket socket;
    std::uint16_t port = 0;
};

// Sends one UDP datagram from a socket bound to `fromHost` to 127.0.0.1:port.
void SendDatagram(const std::string &fromHost, std::uint16_t port, const std::string &bytes);

// The analog values in a report payload (without the count).
std::vector<double> ReportValues(const ReceivedMessage &message);

// Whether this machine has IPv6 loopback.
bool HaveIPv6Loopback();

// What one reader saw of a stream of reports over a while.
struct ReportFlow {
    bool ok = false;  // no read failed (time-out or close)
    std::uint64_t reports = 0;
    double firstValue = 0, lastValue = 0;  // channel 0
    std::chrono::milliseconds longestGap{0};
};
// Reads reports for `duration`; a single wait may last up to `patience`.
ReportFlow WatchReports(RawPeer &peer, std::chrono::milliseconds duration,
                        std::chrono::milliseconds patience = 15s);

// Reads until a report's channel 0 is at least `value`. Returns the bytes
// read on the way, or SIZE_MAX when the stream failed or time ran out.
std::size_t BytesUntilValue(RawPeer &peer, double value, std::chrono::milliseconds timeout);

// The first report a newly connected client gets: the server's current
// values (channel 0), or -1.
double CurrentValue(std::uint16_t port);

}  // namespace halvic::testing
