// The polling thread's wait, each kind side by side against halvic-server (a
// process of its own) streaming over loopback: the library's own loop (one
// mainloop, then the wait, until stopped) on a thread of its own, and per
// second of wall time its CPU, its passes, and how late each new count
// became visible. The kinds, by the first argument:
//   -1  sleeping: a 1 ms wait that only a stop ends (the library before the
//       wait on the socket);
//    0  woken by data: the wait ends when input arrives, 1 ms at most;
//    G  coalesced: the same, but once input has woken two waits within G/2
//       us, one pass each G us until two such passes in a row take one
//       report or none.
// The delays are measured against the count that came through fastest (the
// server's own send times are not visible here), so they show what the
// wait adds, not the whole way from the server.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/timing.h"
#include "server_process_posix.h"
#include "vrpn_Analog.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kPassInterval{1000};

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Written by the polling thread only; read once it has ended.
struct Sightings {
    std::vector<std::pair<Clock::time_point, double>> seen;  // when, count
    bool recording = false;
    std::atomic<long long> reports{0};

    static void VRPN_CALLBACK Handler(void *userdata, const vrpn_ANALOGCB info) {
        auto *self = static_cast<Sightings *>(userdata);
        self->reports.fetch_add(1, std::memory_order_relaxed);
        if (self->recording && self->seen.size() < self->seen.capacity()) {
            self->seen.emplace_back(Clock::now(), info.channel[0]);
        }
    }
};

struct Loop {
    vrpn_Analog_Remote *remote;
    halvic::platform::WakeFlag stop;
    long long gapUs;
    std::atomic<long long> passes{0};
    std::atomic<bool> record{false};
    Sightings *sightings;

    void run() {
        halvic::platform::UsePreciseTimers();
        while (!stop.raised()) {
            sightings->recording = record.load(std::memory_order_relaxed);
            remote->mainloop();
            if (gapUs < 0) {
                stop.waitFor(kPassInterval);
            } else {
                remote->wait_for_input(stop, kPassInterval, std::chrono::microseconds(gapUs));
            }
            passes.fetch_add(1, std::memory_order_relaxed);
        }
    }
};

void BM_PollingWait(benchmark::State &state) {
    const long long gapUs = state.range(0);
    const double rate = static_cast<double>(state.range(1));
    BenchServerProcess server({"--sequence", "--rate", std::to_string(state.range(1))});
    if (server.address().empty()) {
        state.SkipWithError("halvic-server did not start");
        return;
    }
    vrpn_Analog_Remote remote(server.address().c_str());
    Sightings sightings;
    sightings.seen.reserve(static_cast<std::size_t>(rate * 4 + 16) *
                           static_cast<std::size_t>(state.max_iterations));
    remote.register_change_handler(&sightings, &Sightings::Handler);
    Loop loop{&remote, {}, gapUs, {0}, {false}, &sightings};
    std::thread thread([&] { loop.run(); });
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (sightings.reports.load() == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (sightings.reports.load() == 0) {
        loop.stop.raise();
        thread.join();
        state.SkipWithError("no reports arrived");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settled
    double cpu = 0, wall = 0;
    long long passes = 0, reports = 0;
    loop.record = true;
    for (auto _ : state) {
        const long long passesBefore = loop.passes.load();
        const long long reportsBefore = sightings.reports.load();
        const double cpuBefore = ProcessCpuSeconds();
        const auto begin = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::chrono::duration<double> took = Clock::now() - begin;
        cpu += ProcessCpuSeconds() - cpuBefore;
        wall += took.count();
        passes += loop.passes.load() - passesBefore;
        reports += sightings.reports.load() - reportsBefore;
        state.SetIterationTime(took.count());
    }
    loop.stop.raise();
    thread.join();
    remote.unregister_change_handler(&sightings, &Sightings::Handler);

    state.counters["cpu_ms_per_s"] = wall > 0 ? 1000.0 * cpu / wall : 0.0;
    state.counters["passes_per_s"] = wall > 0 ? passes / wall : 0.0;
    state.counters["reports_per_s"] = wall > 0 ? reports / wall : 0.0;
    state.counters["cpu_us_per_pass"] = passes > 0 ? 1e6 * cpu / passes : 0.0;
    if (sightings.seen.size() < 100 || rate < 100) return;
    // Count k is due at the server's start + (k - 1) / rate: against the
    // fastest one, what is left is the client's own lateness.
    const Clock::time_point origin = sightings.seen.front().first;
    std::vector<double> late;
    late.reserve(sightings.seen.size());
    double earliest = 1e300;
    for (const auto &[at, k] : sightings.seen) {
        const double offset = std::chrono::duration<double>(at - origin).count() - k / rate;
        earliest = std::min(earliest, offset);
        late.push_back(offset);
    }
    for (double &value : late) value = 1e6 * (value - earliest);
    std::sort(late.begin(), late.end());
    const auto at = [&](double share) {
        return late[std::min(late.size() - 1, static_cast<std::size_t>(share * late.size()))];
    };
    state.counters["delay_p50_us"] = at(0.5);
    state.counters["delay_p99_us"] = at(0.99);
}
// Each rate with each kind of wait, the kinds of one rate next to each other:
// nearly idle, the 1 kHz of stock servers, 10 kHz, and 50 kHz, where
// halvic-server's own pace sends in bursts. The gaps shorter than the
// library's show what each halving of the spacing costs at the high rates.
void WaitKindsAndRates(benchmark::internal::Benchmark *bench) {
    for (const long long rate : {1, 1000, 10000, 50000}) {
        for (const long long gap : {-1, 0, 250, 500, 1000}) bench->Args({gap, rate});
    }
}
BENCHMARK(BM_PollingWait)
    ->Apply(WaitKindsAndRates)
    ->ArgNames({"gap_us", "reports_per_s"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
