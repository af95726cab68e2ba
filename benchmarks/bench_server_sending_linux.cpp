// halvic-server as stock clients and our own see it, a process of its own:
// how close to its schedule each report leaves (from the server's own time
// stamps), and what sending one report to one client costs it over VRPN's
// UDP channel against TCP (per report sent, as the sequence counts tell,
// whether or not a datagram reached the reader). Its CPU time comes from
// /proc, hence Linux only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

#include "platform/socket.h"
#include "server_process_posix.h"
#include "session.h"
#include "wire.h"

namespace {

namespace platform = halvic::platform;
namespace wire = halvic::vrpn::wire;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// CPU seconds the process has used, from /proc/PID/stat (clock ticks).
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

platform::SocketAddress At(const std::string &host, std::uint16_t port) {
    platform::SocketAddress address;
    platform::ParseNumericAddress(host, port, address);
    return address;
}

bool WaitReadable(platform::Socket &socket, std::chrono::milliseconds timeout) {
    platform::PollEntry entry;
    entry.socket = &socket;
    entry.wantRead = true;
    return platform::Poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

void SendAll(platform::Socket &socket, const Bytes &bytes) {
    std::size_t sent = 0;
    for (int i = 0; i < 1000 && sent < bytes.size(); ++i) {
        const auto result = socket.send(bytes.data() + sent, bytes.size() - sent);
        if (result.status == platform::IoStatus::Ok) sent += result.bytes;
        if (result.status == platform::IoStatus::Error) return;
    }
}

Bytes ClientCookie() {
    Bytes cookie(wire::kCookieSize);
    wire::WriteCookie(cookie.data());
    return cookie;
}

// One reader of the server: a direct TCP connection, or a stock-like
// connect-request client on its own loopback address (each has its own
// call-back allowance) that describes a UDP socket and reads reports there.
struct Reader {
    platform::Socket tcp;
    platform::Socket udp;
    Bytes pending;       // TCP bytes not yet parsed into whole messages
    std::uint64_t reports = 0;
    // The sequence server's count (channel 0) of the latest report, and
    // when it was sent by the server's own clock, as its header says.
    double lastCount = 0;
    std::vector<std::pair<double, double>> *stamps = nullptr;  // seconds, count

    bool connectTcp(std::uint16_t port) {
        std::string error;
        auto state = tcp.startConnect(At("127.0.0.1", port), error);
        for (int i = 0; i < 100 && state == platform::ConnectState::InProgress; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            state = tcp.checkConnect(error);
        }
        if (state != platform::ConnectState::Connected) return false;
        SendAll(tcp, ClientCookie());
        return true;
    }

    bool connectByCallBack(std::uint16_t port, const std::string &host) {
        std::string error;
        platform::Socket listener;
        platform::SocketAddress bound;
        if (!listener.listen(At(host, 0), 1, error) || !listener.localAddress(bound)) return false;
        if (!udp.bindUdp(At(host, 0), error)) return false;
        platform::SocketAddress udpBound;
        udp.localAddress(udpBound);
        platform::Socket request;
        if (!request.bindUdp(At(host, 0), error)) return false;
        const std::string text = host + " " + std::to_string(bound.port());
        for (int attempt = 0; attempt < 10 && !tcp.valid(); ++attempt) {
            request.sendTo(text.c_str(), text.size() + 1, At("127.0.0.1", port));
            if (WaitReadable(listener, std::chrono::milliseconds(500)))
                tcp = listener.accept(nullptr);
        }
        if (!tcp.valid()) return false;
        Bytes hello = ClientCookie();
        // Its UDP port, as a stock client describes it (port in the sender
        // field, the address as NUL-ended text).
        wire::AppendMessage(hello, wire::Now(), udpBound.port(), wire::kUdpDescription, 0,
                            reinterpret_cast<const std::uint8_t *>(host.c_str()),
                            host.size() + 1);
        SendAll(tcp, hello);
        return true;
    }

    void countReports(const std::uint8_t *data, std::size_t size, bool stream) {
        if (stream) {
            pending.insert(pending.end(), data, data + size);
            data = pending.data();
            size = pending.size();
        }
        std::size_t at = 0;
        // The server's cookie comes first on TCP.
        if (stream && reports == 0 && at == 0 && size >= wire::kCookieSize &&
            std::memcmp(data, "vrpn:", 5) == 0)
            at = wire::kCookieSize;
        while (at < size) {
            wire::Frame frame;
            if (wire::ParseFrame(data + at, size - at, frame) != wire::FrameStatus::Complete) break;
            if (frame.header.type == halvic::server::kAnalogTypeId &&
                frame.header.sender == halvic::server::kDeviceSenderId) {
                ++reports;
                int count = 0;
                double channels[wire::kMaxChannels];
                if (wire::DecodeAnalogReport(frame.payload, frame.payloadLength, count, channels) &&
                    count > 0) {
                    lastCount = std::max(lastCount, channels[0]);
                    if (stamps != nullptr)
                        stamps->emplace_back(frame.header.seconds + frame.header.microseconds / 1e6,
                                             channels[0]);
                }
            }
            at += frame.wireSize;
        }
        if (stream) pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void drain() {
        std::uint8_t buffer[65536];
        for (int i = 0; i < 64; ++i) {
            const auto result = tcp.receive(buffer, sizeof buffer);
            if (result.status != platform::IoStatus::Ok) break;
            countReports(buffer, result.bytes, true);
        }
        for (int i = 0; udp.valid() && i < 256; ++i) {
            const auto result = udp.receiveFrom(buffer, sizeof buffer, nullptr);
            if (result.status != platform::IoStatus::Ok) break;
            countReports(buffer, result.bytes, false);
        }
    }
};

// Reads from every reader until `until`.
void DrainUntil(std::vector<std::unique_ptr<Reader>> &readers, Clock::time_point until) {
    std::vector<platform::PollEntry> entries;
    while (Clock::now() < until) {
        entries.clear();
        for (auto &reader : readers) {
            entries.push_back({&reader->tcp, true, false});
            if (reader->udp.valid()) entries.push_back({&reader->udp, true, false});
        }
        platform::Poll(entries.data(), entries.size(), 5);
        for (auto &reader : readers) reader->drain();
    }
}

// Server CPU per report sent to each client, with `clients` readers of one
// kind, at 10 kHz so the figure stands well above /proc's 10 ms resolution.
// Sent, not received: a UDP reader misses datagrams the socket dropped, and
// the server paid for those too; the counts in the reports say how many
// there were. The share that arrived is beside it.
void BM_ServerSendingCost(benchmark::State &state) {
    const bool udp = state.range(0) == 1;
    const auto clients = static_cast<int>(state.range(1));
    BenchServerProcess server({"--sequence", "--rate", "10000"});
    if (server.port() == 0) {
        state.SkipWithError("halvic-server did not start");
        return;
    }
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 0; i < clients; ++i) {
        auto reader = std::make_unique<Reader>();
        const bool ok = udp ? reader->connectByCallBack(
                                  server.port(), "127.0.0." + std::to_string(10 + i))
                            : reader->connectTcp(server.port());
        if (!ok) {
            state.SkipWithError("a reader could not connect");
            return;
        }
        readers.push_back(std::move(reader));
    }
    DrainUntil(readers, Clock::now() + std::chrono::milliseconds(300));  // settled
    double cpu = 0;
    std::uint64_t delivered = 0;
    double sent = 0;
    for (auto _ : state) {
        std::uint64_t before = 0;
        double countsBefore = 0;
        for (auto &reader : readers) {
            before += reader->reports;
            countsBefore += reader->lastCount;
        }
        const double cpuBefore = ProcessCpuSeconds(server.pid());
        const auto begin = Clock::now();
        DrainUntil(readers, begin + std::chrono::seconds(2));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        cpu += ProcessCpuSeconds(server.pid()) - cpuBefore;
        std::uint64_t after = 0;
        double countsAfter = 0;
        for (auto &reader : readers) {
            after += reader->reports;
            countsAfter += reader->lastCount;
        }
        delivered += after - before;
        sent += countsAfter - countsBefore;
    }
    state.counters["server_ns_per_report_sent"] = sent > 0 ? 1e9 * cpu / sent : 0.0;
    state.counters["delivered_share"] = sent > 0 ? static_cast<double>(delivered) / sent : 0.0;
    state.counters["reports_sent_per_s"] = benchmark::Counter(sent, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServerSendingCost)
    ->ArgNames({"udp", "clients"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 20})
    ->Args({1, 20})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// How far each report leaves from its schedule at `rate`, by the server's
// own time stamp in each report's header (taken as it sends): lateness
// against the report that left earliest relative to its tick, so the
// reader's own wake-ups do not count. Beside it the share of reports that
// came in the same read as the one before (bursts as the reader sees them).
void BM_ServerPace(benchmark::State &state) {
    const double rate = static_cast<double>(state.range(0));
    BenchServerProcess server({"--sequence", "--rate", std::to_string(state.range(0))});
    Reader reader;
    if (server.port() == 0 || !reader.connectTcp(server.port())) {
        state.SkipWithError("halvic-server did not start");
        return;
    }
    // The reader keeps up without burning a core; its lateness no longer
    // counts, only the bursts it sees.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<double> lateness;
    double bursts = 0, counted = 0;
    for (auto _ : state) {
        std::vector<std::pair<double, double>> stamps;  // server's seconds, count
        stamps.reserve(static_cast<std::size_t>(rate * 3));
        reader.stamps = &stamps;
        const auto begin = Clock::now();
        const auto end = begin + std::chrono::seconds(2);
        std::uint8_t buffer[65536];
        while (Clock::now() < end) {
            platform::PollEntry entry{&reader.tcp, true, false};
            platform::Poll(&entry, 1, 5);
            const auto result = reader.tcp.receive(buffer, sizeof buffer);
            if (result.status != platform::IoStatus::Ok) continue;
            const std::uint64_t before = reader.reports;
            reader.countReports(buffer, result.bytes, true);
            for (std::uint64_t k = before; k < reader.reports; ++k) {
                if (k > before) ++bursts;
                ++counted;
            }
        }
        reader.stamps = nullptr;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        // The first reports of a connection are the newcomer's current values
        // and the pass that found the client: left out.
        if (stamps.size() < 100) continue;
        stamps.erase(stamps.begin(), stamps.begin() + 20);
        // Count k is due at the server's start + (k - 1) / rate; the stamps
        // are wall-clock seconds, so they are taken relative to the first.
        const double origin = stamps.front().first;
        double earliest = 1e300;
        for (const auto &[at, k] : stamps) earliest = std::min(earliest, at - origin - k / rate);
        for (const auto &[at, k] : stamps)
            lateness.push_back(1e6 * (at - origin - k / rate - earliest));
    }
    if (lateness.empty()) {
        state.SkipWithError("too few reports");
        return;
    }
    std::sort(lateness.begin(), lateness.end());
    const auto at = [&](double share) {
        return lateness[std::min(lateness.size() - 1, static_cast<std::size_t>(share * lateness.size()))];
    };
    state.counters["late_p50_us"] = at(0.5);
    state.counters["late_p99_us"] = at(0.99);
    state.counters["late_max_us"] = lateness.back();
    state.counters["within_100us"] =
        static_cast<double>(std::lower_bound(lateness.begin(), lateness.end(), 100.0) -
                            lateness.begin()) /
        static_cast<double>(lateness.size());
    state.counters["burst_share"] = counted > 0 ? bursts / counted : 0.0;
}
BENCHMARK(BM_ServerPace)
    ->ArgName("reports_per_s")
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
