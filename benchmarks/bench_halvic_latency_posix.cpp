// How long a report takes from leaving halvic-server (a process of its own
// that keeps its schedule to the microsecond) to being readable through
// Halvic_ReadDevice. A reader thread spins on the reading and notes when
// each new count appears. The server's send times are not visible here, so
// each delay is measured against the report that came through fastest:
// what remains is what the polling thread's pacing adds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "halvic.h"
#include "quiet_stdout_posix.h"
#include "server_process_posix.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_DeliveryDelay(benchmark::State &state) {
    const double rate = static_cast<double>(state.range(0));
    BenchServerProcess server({"--sequence", "--rate", std::to_string(state.range(0))});
    if (server.address().empty()) {
        state.SkipWithError("halvic-server did not start");
        return;
    }
    Halvic_SetupDevice(server.address().c_str(), 0, 1, 2, 3, 4, 5, 6);
    const auto current = [] {
        DeviceReading reading{};
        Halvic_ReadDevice(&reading);
        return reading.buttons;
    };
    // The reading still holds the last run's count until this server's
    // first report arrives.
    const std::int32_t stale = current();
    {
        QuietStdout quiet;
        Halvic_StartDevice();
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (current() == stale && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (current() == stale) {
        Halvic_StopDevice();
        state.SkipWithError("no reports arrived");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settled
    std::vector<double> delays;
    for (auto _ : state) {
        // Count k is due at the server's start + (k - 1) / rate.
        std::vector<std::pair<double, std::int32_t>> seen;
        seen.reserve(4096);
        const auto begin = Clock::now();
        const auto end = begin + std::chrono::seconds(2);
        std::int32_t last = current();
        while (Clock::now() < end) {
            DeviceReading reading{};
            Halvic_ReadDevice(&reading);
            if (reading.buttons == last) continue;
            last = reading.buttons;
            seen.emplace_back(std::chrono::duration<double>(Clock::now() - begin).count(), last);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        if (seen.size() < 100) continue;
        double earliest = 1e300;
        for (const auto &[at, k] : seen) earliest = std::min(earliest, at - k / rate);
        for (const auto &[at, k] : seen) delays.push_back(1e6 * (at - k / rate - earliest));
    }
    Halvic_StopDevice();
    if (delays.empty()) {
        state.SkipWithError("no reports arrived");
        return;
    }
    std::sort(delays.begin(), delays.end());
    const auto at = [&](double share) {
        return delays[std::min(delays.size() - 1, static_cast<std::size_t>(share * delays.size()))];
    };
    state.counters["delay_p50_us"] = at(0.5);
    state.counters["delay_p99_us"] = at(0.99);
}
BENCHMARK(BM_DeliveryDelay)
    ->ArgName("reports_per_s")
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
