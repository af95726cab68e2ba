// What a connected client costs: CPU time of this process per second of wall
// time while halvic-server, a process of its own, streams reports to it over
// loopback. The main thread only sleeps meanwhile, so the figure is the
// polling thread's. A bare loop of the library's own 1 ms wait (the same
// flag, the same timer slack) is the floor any such loop pays. Each kind of
// wait on its own, pass by pass, is in bench_halvic_wait_posix.cpp.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "halvic.h"
#include "platform/timing.h"
#include "quiet_stdout_posix.h"
#include "server_process_posix.h"

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The sequence server counts reports in channel 0, which lands in buttons.
std::int32_t ReportsSoFar() {
    DeviceReading reading{};
    Halvic_ReadDevice(&reading);
    return reading.buttons;
}

// Manual time: each iteration is one measured second of wall time.
void MeasureCpu(benchmark::State &state, const std::function<long long()> &events) {
    double cpu = 0, wall = 0;
    long long counted = 0;
    for (auto _ : state) {
        const long long eventsBefore = events();
        const double cpuBefore = ProcessCpuSeconds();
        const auto begin = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::chrono::duration<double> took = Clock::now() - begin;
        cpu += ProcessCpuSeconds() - cpuBefore;
        wall += took.count();
        counted += events() - eventsBefore;
        state.SetIterationTime(took.count());
    }
    state.counters["cpu_ms_per_s"] = wall > 0 ? 1000.0 * cpu / wall : 0.0;
    state.counters["per_s"] = wall > 0 ? static_cast<double>(counted) / wall : 0.0;
}

void BM_ConnectedClientCpu(benchmark::State &state) {
    BenchServerProcess server(
        {"--sequence", "--rate", std::to_string(static_cast<int>(state.range(0)))});
    if (server.address().empty()) {
        state.SkipWithError("halvic-server did not start");
        return;
    }
    Halvic_SetupDevice(server.address().c_str(), 0, 1, 2, 3, 4, 5, 6);
    {
        QuietStdout quiet;
        Halvic_StartDevice();
    }
    // Until reports flow (the first one counts 1).
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    const std::int32_t first = ReportsSoFar();
    while (ReportsSoFar() == first && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ReportsSoFar() == first) {
        Halvic_StopDevice();
        state.SkipWithError("no reports arrived");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settled
    MeasureCpu(state, [] { return static_cast<long long>(ReportsSoFar()); });
    Halvic_StopDevice();
}
// Reports per second: about one per second (connected, nearly idle), the
// 1 kHz default of stock servers and halvic-server, 10 kHz and 50 kHz.
BENCHMARK(BM_ConnectedClientCpu)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->ArgName("reports_per_s")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The floor: the polling thread's pacing alone, with nothing to service,
// in the library's own wait: 1 ms on the stop flag with precise timers.
void BM_BareWaitLoopCpu(benchmark::State &state) {
    halvic::platform::WakeFlag stop;
    std::atomic<long long> passes{0};
    std::thread loop([&] {
        halvic::platform::UsePreciseTimers();
        while (!stop.waitFor(std::chrono::microseconds(1000))) {
            passes.fetch_add(1, std::memory_order_relaxed);
        }
    });
    MeasureCpu(state, [&] { return passes.load(); });
    stop.raise();
    loop.join();
}
BENCHMARK(BM_BareWaitLoopCpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
