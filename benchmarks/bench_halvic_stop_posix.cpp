// How long Halvic_StopDevice takes (manual time: the stop alone): in a run
// with no server, in a run receiving 1 kHz from halvic-server (a process of
// its own), and right after a start; beside them the floor any stop pays (a
// bare wake of a waiting thread and the join) and the part after the join
// (the remote object's teardown). Standard output goes to /dev/null while
// runs start, so the status lines do not mix with the results.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "halvic.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/timing.h"
#include "quiet_stdout_posix.h"
#include "server_process_posix.h"
#include "vrpn_Analog.h"

namespace {

using Clock = std::chrono::steady_clock;

// Percentiles of microsecond samples, as counters.
void ReportSpread(benchmark::State &state, std::vector<double> took) {
    if (took.empty()) return;
    std::sort(took.begin(), took.end());
    const auto at = [&](double share) {
        return took[std::min(took.size() - 1, static_cast<std::size_t>(share * took.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = took.back();
}

double MicrosecondsSince(Clock::time_point begin) {
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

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
// measure that point only. Reports the spread over thousands of cycles. No
// server answers, so this is the stop of a run that is retrying, with no
// connection to close.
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
        const auto begin = Clock::now();
        Halvic_StopDevice();
        took.push_back(MicrosecondsSince(begin));
        state.SetIterationTime(took.back() / 1e6);
    }
    ReportSpread(state, std::move(took));
}
BENCHMARK(BM_StopDevice_MidRun)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);

std::int32_t ReportsSoFar() {
    DeviceReading reading{};
    Halvic_ReadDevice(&reading);
    return reading.buttons;
}

// A stop while reports stream in at 1 kHz, at a random moment once they
// flow: the stop a program makes. Each cycle connects anew.
void BM_StopDevice_WhileReceiving(benchmark::State &state) {
    BenchServerProcess server({"--sequence", "--rate", "1000"});
    if (server.address().empty()) {
        state.SkipWithError("halvic-server did not start");
        return;
    }
    Halvic_SetupDevice(server.address().c_str(), 0, 1, 2, 3, 4, 5, 6);
    QuietStdout quiet;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> offsetUs(0, 2200);
    std::vector<double> took;
    took.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const std::int32_t before = ReportsSoFar();
        Halvic_StartDevice();
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (ReportsSoFar() == before && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (ReportsSoFar() == before) {
            Halvic_StopDevice();
            state.SkipWithError("no reports arrived");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3) +
                                    std::chrono::microseconds(offsetUs(random)));
        const auto begin = Clock::now();
        Halvic_StopDevice();
        took.push_back(MicrosecondsSince(begin));
        state.SetIterationTime(took.back() / 1e6);
    }
    ReportSpread(state, std::move(took));
}
BENCHMARK(BM_StopDevice_WhileReceiving)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(500);

// The floor of any stop: a thread in the library's kind of wait (1 ms
// waits on a flag, precise timers), woken by a raise and joined.
struct FlagLoop {
    halvic::platform::WakeFlag flag;
    std::atomic<bool> running{false};
    static unsigned Run(void *raw) {
        auto *self = static_cast<FlagLoop *>(raw);
        halvic::platform::UsePreciseTimers();
        self->running = true;
        while (!self->flag.waitFor(std::chrono::microseconds(1000))) {
        }
        return 0;
    }
};

void BM_BareWakeAndJoin(benchmark::State &state) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> offsetUs(0, 2200);
    std::vector<double> took;
    took.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        FlagLoop loop;
        halvic::platform::Thread *thread =
            halvic::platform::StartThread(&FlagLoop::Run, &loop);
        if (thread == nullptr) {
            state.SkipWithError("no thread");
            return;
        }
        while (!loop.running) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(3) +
                                    std::chrono::microseconds(offsetUs(random)));
        const auto begin = Clock::now();
        loop.flag.raise();
        halvic::platform::WaitForThread(thread);
        took.push_back(MicrosecondsSince(begin));
        state.SetIterationTime(took.back() / 1e6);
    }
    ReportSpread(state, std::move(took));
}
BENCHMARK(BM_BareWakeAndJoin)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

void VRPN_CALLBACK CountReport(void *count, const vrpn_ANALOGCB) {
    ++*static_cast<long long *>(count);
}

// What a stop does after the join: the handler's removal and the remote
// object's end (its connection's close included), for a connected object
// that has been receiving 1 kHz.
void BM_ConnectedRemoteTeardown(benchmark::State &state) {
    BenchServerProcess server({"--sequence", "--rate", "1000"});
    if (server.address().empty()) {
        state.SkipWithError("halvic-server did not start");
        return;
    }
    std::vector<double> took;
    took.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        auto *remote = new vrpn_Analog_Remote(server.address().c_str());
        long long reports = 0;
        remote->register_change_handler(&reports, &CountReport);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (reports < 3 && Clock::now() < deadline) {
            remote->mainloop();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (reports < 3) {
            delete remote;
            state.SkipWithError("no reports arrived");
            return;
        }
        const auto begin = Clock::now();
        remote->unregister_change_handler(&reports, &CountReport);
        delete remote;
        took.push_back(MicrosecondsSince(begin));
        state.SetIterationTime(took.back() / 1e6);
    }
    ReportSpread(state, std::move(took));
}
BENCHMARK(BM_ConnectedRemoteTeardown)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);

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
