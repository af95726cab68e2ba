// How long Halvic_StopDevice takes in the middle of a run (manual time: the
// stop alone). Standard output goes to /dev/null while runs start, so the
// status lines do not mix with the results.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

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

void BM_StopDevice_MidRun(benchmark::State &state) {
    const std::string address = UnservedAddress();
    Halvic_SetupDevice(address.c_str(), 0, 1, 2, 3, 4, 5, 6);
    QuietStdout quiet;
    for (auto _ : state) {
        Halvic_StartDevice();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const auto begin = std::chrono::steady_clock::now();
        Halvic_StopDevice();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(took.count());
    }
}
BENCHMARK(BM_StopDevice_MidRun)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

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
