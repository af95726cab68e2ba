#include "tool_processes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "vrpn_bytes.h"

namespace halvic::testing {

namespace wire = vrpn::wire;
using Clock = std::chrono::steady_clock;

std::string ServerPath() { return HALVIC_SERVER_PATH; }
std::string MonitorPath() { return HALVIC_MONITOR_PATH; }

ServerProcess::ServerProcess(std::vector<std::string> args,
                             const ChildProcess::Options &options) {
    if (std::find(args.begin(), args.end(), "--port") == args.end()) {
        args.push_back("--port");
        args.push_back("0");
    }
    process = std::make_unique<ChildProcess>(ServerPath(), args, options);
    const std::string marker = "halvic-server: serving ";
    // Generous: a --replay file is read through once before serving.
    if (!process->waitForOutput("\n", 20s)) {
        ADD_FAILURE() << "halvic-server did not start; stderr: " << process->errors();
        return;
    }
    const std::string line = process->output();
    const std::size_t colon = line.rfind(':');
    if (line.rfind(marker, 0) != 0 || colon == std::string::npos) {
        ADD_FAILURE() << "unexpected first line from halvic-server: " << line;
        return;
    }
    port = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
}

std::size_t LineCount(const std::string &text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool WaitForLines(const ChildProcess &process, std::size_t lines,
                  std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (LineCount(process.output()) < lines) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

namespace {

bool WaitFor(platform::Socket &socket, bool write, Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    platform::PollEntry entry;
    entry.socket = &socket;
    entry.wantRead = !write;
    entry.wantWrite = write;
    return platform::Poll(&entry, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

RawPeer::RawPeer(std::uint16_t port, const std::string &host) {
    platform::SocketAddress to;
    if (!platform::ParseNumericAddress(host, port, to)) {
        ADD_FAILURE() << "bad test address " << host;
        return;
    }
    std::string error;
    auto state = socket_.startConnect(to, error);
    const auto deadline = Clock::now() + 2s;
    while (state == platform::ConnectState::InProgress && WaitFor(socket_, true, deadline))
        state = socket_.checkConnect(error);
    if (state != platform::ConnectState::Connected)
        ADD_FAILURE() << "cannot connect to " << to.toString() << ": " << error;
}

RawPeer::RawPeer(platform::Socket socket) : socket_(std::move(socket)) {}

bool RawPeer::sendAll(const std::vector<std::uint8_t> &bytes) {
    std::size_t sent = 0;
    const auto deadline = Clock::now() + 2s;
    while (sent < bytes.size()) {
        const auto result = socket_.send(bytes.data() + sent, bytes.size() - sent);
        if (result.status == platform::IoStatus::Ok) {
            sent += result.bytes;
        } else if (result.status != platform::IoStatus::WouldBlock ||
                   !WaitFor(socket_, true, deadline)) {
            return false;
        }
    }
    return true;
}

bool RawPeer::readExactly(std::size_t size, std::vector<std::uint8_t> &out,
                          std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (buffer_.size() - used_ < size) {
        std::uint8_t chunk[16384];
        const auto result = socket_.receive(chunk, sizeof chunk);
        if (result.status == platform::IoStatus::Ok) {
            // What was handed out already goes first, not after every message.
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
            used_ = 0;
            buffer_.insert(buffer_.end(), chunk, chunk + result.bytes);
        } else if (result.status != platform::IoStatus::WouldBlock ||
                   !WaitFor(socket_, false, deadline)) {
            return false;
        }
    }
    const auto from = buffer_.begin() + static_cast<std::ptrdiff_t>(used_);
    out.assign(from, from + static_cast<std::ptrdiff_t>(size));
    used_ += size;
    return true;
}

bool RawPeer::readMessage(ReceivedMessage &message, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::vector<std::uint8_t> header;
    if (!readExactly(wire::kHeaderSize, header, timeout)) return false;
    const std::uint32_t length = wire::ReadU32(header.data());
    if (length < wire::kHeaderSize || length > wire::kMaxMessageSize) return false;
    std::vector<std::uint8_t> rest;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!readExactly(wire::Padded(length - wire::kHeaderSize), rest,
                     std::max(left, std::chrono::milliseconds(1))))
        return false;
    std::vector<std::uint8_t> whole = header;
    whole.insert(whole.end(), rest.begin(), rest.end());
    wire::Frame frame;
    if (wire::ParseFrame(whole.data(), whole.size(), frame) != wire::FrameStatus::Complete)
        return false;
    message.header = frame.header;
    message.payload.assign(frame.payload, frame.payload + frame.payloadLength);
    return true;
}

bool RawPeer::readUntilType(std::int32_t type, ReceivedMessage &message,
                            std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (!readMessage(message, std::max(left, std::chrono::milliseconds(1)))) return false;
        if (message.header.type == type) return true;
    }
    return false;
}

bool RawPeer::waitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::uint8_t chunk[65536];
        const auto result = socket_.receive(chunk, sizeof chunk);
        if (result.status == platform::IoStatus::Closed ||
            result.status == platform::IoStatus::Error)
            return true;
        if (result.status == platform::IoStatus::WouldBlock && !WaitFor(socket_, false, deadline))
            return false;
    }
}

bool RawPeer::handshake(std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> cookie;
    if (!readExactly(wire::kCookieSize, cookie, timeout)) return false;
    if (wire::CheckCookie(cookie.data()) != wire::CookieCheck::Ok) return false;
    return sendAll(Cookie());
}

Listener::Listener(const std::string &host) {
    platform::SocketAddress at;
    std::string error;
    if (!platform::ParseNumericAddress(host, 0, at) || !socket.listen(at, 4, error)) {
        ADD_FAILURE() << "cannot listen on " << host << ": " << error;
        return;
    }
    platform::SocketAddress bound;
    socket.localAddress(bound);
    port = bound.port();
}

platform::Socket Listener::accept(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    do {
        platform::Socket accepted = socket.accept(nullptr);
        if (accepted.valid()) return accepted;
    } while (WaitFor(socket, false, deadline));
    return platform::Socket();
}

void SendDatagram(const std::string &fromHost, std::uint16_t port, const std::string &bytes) {
    platform::SocketAddress from, to;
    ASSERT_TRUE(platform::ParseNumericAddress(fromHost, 0, from));
    ASSERT_TRUE(platform::ParseNumericAddress("127.0.0.1", port, to));
    platform::Socket udp;
    std::string error;
    ASSERT_TRUE(udp.bindUdp(from, error)) << error;
    const auto result = udp.sendTo(bytes.data(), bytes.size(), to);
    ASSERT_EQ(result.status, platform::IoStatus::Ok);
}

std::vector<double> ReportValues(const ReceivedMessage &message) {
    int count = 0;
    double channels[wire::kMaxChannels];
    if (!wire::DecodeAnalogReport(message.payload.data(), message.payload.size(), count,
                                  channels))
        return {};
    return std::vector<double>(channels, channels + count);
}

bool HaveIPv6Loopback() {
    platform::SocketAddress at;
    platform::Socket probe;
    std::string error;
    return platform::ParseNumericAddress("::1", 0, at) && probe.listen(at, 1, error);
}

ReportFlow WatchReports(RawPeer &peer, std::chrono::milliseconds duration,
                        std::chrono::milliseconds patience) {
    ReportFlow flow;
    const auto end = Clock::now() + duration;
    auto previous = Clock::now();
    while (Clock::now() < end) {
        ReceivedMessage report;
        if (!peer.readUntilType(kAnalogTypeId, report, patience)) return flow;
        const auto now = Clock::now();
        flow.longestGap = std::max(
            flow.longestGap, std::chrono::duration_cast<std::chrono::milliseconds>(now - previous));
        previous = now;
        const auto values = ReportValues(report);
        if (values.empty()) return flow;
        if (flow.reports == 0) flow.firstValue = values[0];
        flow.lastValue = values[0];
        ++flow.reports;
    }
    flow.ok = true;
    return flow;
}

std::size_t BytesUntilValue(RawPeer &peer, double value, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t bytes = 0;
    while (Clock::now() < deadline) {
        ReceivedMessage message;
        if (!peer.readMessage(message, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - Clock::now()) +
                                           1ms))
            return SIZE_MAX;
        bytes += wire::EncodedSize(message.payload.size());
        if (message.header.type != kAnalogTypeId) continue;
        const auto values = ReportValues(message);
        if (!values.empty() && values[0] >= value) return bytes;
    }
    return SIZE_MAX;
}

double CurrentValue(std::uint16_t port) {
    RawPeer fresh(port);
    ReceivedMessage report;
    if (!fresh.handshake() || !fresh.readUntilType(kAnalogTypeId, report, 5s)) return -1;
    const auto values = ReportValues(report);
    return values.empty() ? -1 : values[0];
}

}  // namespace halvic::testing
