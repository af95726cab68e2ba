// How long Halvic_StopDevice takes in the middle of a run (manual time: the
// stop alone). Standard output goes to /dev/null while runs start, so the
// status lines do not mix with the results.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "halvic.h"
#include "platform/socket.h"
#include "quiet_stdout_posix.h"

namespace {

// No server listens there: the run retries its connection, as it would
// while a server is down.
std::string UnservedAddress() {
    halvic::platform::SocketAddress any;
    halvic::platform::ParseNumericAddress("127.0.0.1", 0, any);
    halvic::platform::Socket socket;
    std::string error;
    halvic::platform::SocketAddress bound;
    if (socket.listen(any, 1, error)) socket.localAddress(bound);
    return "iOS0@127.0.0.1:" + std::to_string(bound.port());
}

// Stops at a random moment of the polling thread's pass and wait, as a
// caller does: a stop that always came at the same point of the pass would
// measure that point only. Reports the spread over thousands of cycles.
void BM_StopDevice_MidRun(benchmark::State &state) {
    const std::string address = UnservedAddress();
    Halvic_SetupDevice(address.c_str(), 0, 1, 2, 3, 4, 5, 6);
    QuietStdout quiet;
    std::mt19937 random(12345);
    // Past the first passes, then anywhere within two pass periods.
    std::uniform_int_distribution<int> offsetUs(0, 2200);
    std::vector<double> took;
    took.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        Halvic_StartDevice();
        std::this_thread::sleep_for(std::chrono::milliseconds(3) +
                                    std::chrono::microseconds(offsetUs(random)));
        const auto begin = std::chrono::steady_clock::now();
        Halvic_StopDevice();
        const std::chrono::duration<double> stop = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(stop.count());
        took.push_back(stop.count() * 1e6);
    }
    std::sort(took.begin(), took.end());
    const auto at = [&](double share) {
        return took[std::min(took.size() - 1, static_cast<std::size_t>(share * took.size()))];
    };
    if (took.empty()) return;
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = took.back();
}
BENCHMARK(BM_StopDevice_MidRun)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_StopDevice_RightAfterStart(benchmark::State &state) {
    const std::string address = UnservedAddress();
    Halvic_SetupDevice(address.c_str(), 0, 1, 2, 3, 4, 5, 6);
    QuietStdout quiet;
    for (auto _ : state) {
        Halvic_StartDevice();
        const auto begin = std::chrono::steady_clock::now();
        Halvic_StopDevice();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(took.count());
    }
}
BENCHMARK(BM_StopDevice_RightAfterStart)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
