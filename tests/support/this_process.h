// What a test looks at and changes in its own process: its threads, what
// reaches its standard output, its environment; and a free loopback port.
// Per system: this_process_linux.cpp, this_process_windows.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace halvic::testing {

// Ports a test chooses itself (for a server it starts again on the same
// port, or for an address nobody serves) come from outside the range the
// system hands out to sockets that connect or bind port 0: a port of that
// range that was given up can be taken by any connect in between, the
// reconnecting client's own included (a TCP connect to itself on loopback),
// and the server started again then finds it in use.
struct PortRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    std::uint32_t size() const { return first == 0 ? 0 : std::uint32_t(last) - first + 1; }
};
// This system's range for such ports (per system file).
PortRange EphemeralPorts();
// The range as Linux writes it ("32768\t60999\n"); nothing for anything but
// two ports in order.
std::optional<PortRange> ParsePortRange(const std::string &text);
// The ports a test may choose given the ephemeral range: below it down to
// kLowestChosenPort (above the fixed ports tests use, such as 3883), else
// above it; empty (size 0) when neither side holds kFewestChosenPorts.
inline constexpr std::uint16_t kLowestChosenPort = 10000;
inline constexpr std::uint32_t kFewestChosenPorts = 1000;
PortRange ChoosablePorts(PortRange ephemeral);
// The n-th port of a walk through `ports` that begins at `seed`: each port
// once in every ports.size() steps.
std::uint16_t CandidatePort(PortRange ports, std::uint32_t seed, std::uint32_t n);
// Whether a TCP listener and a UDP socket can both take 127.0.0.1:port now
// (halvic-server binds both on its port).
bool PortFreeForTcpAndUdp(std::uint16_t port);

// Chosen ports are handed out in blocks of kPortsPerBlock, each beginning at
// a multiple of it. A picker that hands out a block's ports holds the block's
// first port (a UDP socket bound there, until the picker ends: with
// PickFreePort's, until the process ends) and never hands that one out; a
// picker skips every block whose first port it cannot bind. The kernel's
// ports are what every test process of ours shares, the C++, Python and C#
// ones, native, under Wine or under qemu alike, and a dead holder's hold goes
// with it; so a port that one test gave up and binds again (a server
// restarted on its port) is not handed to another test in between, whose
// server would take it. Only a program that binds it by number without
// asking any picker can.
inline constexpr std::uint16_t kPortsPerBlock = 16;

// Hands out ports of `ports` as above, walking its blocks from one that
// follows `seed`; each port at most once. Two pickers with the same seed
// stand for two processes that happen to begin at the same block.
class PortPicker {
public:
    PortPicker(PortRange ports, std::uint32_t seed);
    ~PortPicker();
    PortPicker(const PortPicker &) = delete;
    PortPicker &operator=(const PortPicker &) = delete;

    // A port of a block this picker holds, free for both TCP and UDP a
    // moment ago (bound, then closed); 0 when none was found in a bounded
    // number of tries.
    std::uint16_t pick();

private:
    struct Impl;
    Impl *impl_;
};

// A port on 127.0.0.1 that was free for both TCP and UDP a moment ago, from
// a picker of ChoosablePorts(EphemeralPorts()) whose walk begins at a point
// random per process, so that test programs running side by side try
// different blocks; never the same port twice in one process. Where no
// ports lie outside the ephemeral range, one the system picks; 0 when none
// could be bound.
std::uint16_t PickFreePort();

// Threads of this process right now.
std::size_t CountThreads();
// A thread that was just joined may stay listed for a moment: these wait for
// the count to settle, or to reach `expected`, within a bounded time.
std::size_t SettledThreadCount();
bool WaitForThreadCount(std::size_t expected, std::chrono::milliseconds timeout);

// Redirects file descriptor 1 or 2 until finish(), so that what the
// library prints can be compared byte for byte. By default into a pipe
// (with room for a long test's lines), which the library writes at once;
// Into::File into a temporary file, which the library's writer writes a
// moment after the call that made the line (written() shows what has come
// so far). finish() returns what was written to the descriptor, not what
// stdio still buffers. (GoogleTest's own capture is such a file.)
class StreamCapture {
public:
    enum class Into { Pipe, File };
    StreamCapture(int stream, Into into);
    ~StreamCapture();
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

    std::string written() const;
    std::string finish();

private:
    struct Impl;
    Impl *impl_;
};

class StdoutCapture : public StreamCapture {
public:
    explicit StdoutCapture(Into into = Into::Pipe) : StreamCapture(1, into) {}
};

class StderrCapture : public StreamCapture {
public:
    explicit StderrCapture(Into into = Into::Pipe) : StreamCapture(2, into) {}
};

// Sets (or with nullptr removes) a variable of this process's environment
// the way a host does at run time: on Windows in the process environment
// block only, not in the C run time's copy.
void SetProcessEnvironment(const char *name, const char *value);

}  // namespace halvic::testing
