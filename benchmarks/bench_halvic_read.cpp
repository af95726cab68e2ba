// Halvic_ReadDevice alone, and while the handler stores reports beside it.
// Goals: at most 10 ns a read uncontended, at most 50 ns while the handler
// stores at 10 kHz.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client_state.h"
#include "halvic.h"
#include "report_handler.h"

namespace {

using halvic::client::GetClientState;
using halvic::client::OnAnalogChange;

// Called through a pointer, as every real caller binds the export.
void (*volatile readDevice)(DeviceReading *) = &Halvic_ReadDevice;

void ReadLoop(benchmark::State &state) {
    DeviceReading reading{};
    void (*const read)(DeviceReading *) = readDevice;
    for (auto _ : state) {
        read(&reading);
        benchmark::DoNotOptimize(reading);
        benchmark::ClobberMemory();
    }
}

// Applies a fresh report every `period` (zero: back to back) on a thread of
// its own, the way the polling thread does, for as long as it lives.
class HandlerWriter {
public:
    explicit HandlerWriter(std::chrono::microseconds period)
        : thread_([this, period] { Run(period); }) {}
    ~HandlerWriter() {
        stop_.store(true);
        thread_.join();
    }
    long long reports() const { return reports_.load(); }

private:
    void Run(std::chrono::microseconds period) {
        Halvic_SetupDevice("iOS0@127.0.0.1", 0, 1, 2, 3, 4, 5, 6);
        vrpn_ANALOGCB report{};
        report.num_channel = 7;
        auto due = std::chrono::steady_clock::now();
        while (!stop_.load(std::memory_order_relaxed)) {
            for (int k = 0; k < 7; ++k) report.channel[k] += 1.0;
            OnAnalogChange(&GetClientState(), report);
            reports_.fetch_add(1, std::memory_order_relaxed);
            if (period.count() > 0) {
                due += period;
                std::this_thread::sleep_until(due);
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<long long> reports_{0};
    std::thread thread_;
};

void BM_ReadDevice_Uncontended(benchmark::State &state) { ReadLoop(state); }
BENCHMARK(BM_ReadDevice_Uncontended);

void BM_ReadDevice_WhileHandlerStores10kHz(benchmark::State &state) {
    HandlerWriter writer(std::chrono::microseconds(100));
    const auto begin = std::chrono::steady_clock::now();
    ReadLoop(state);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    state.counters["reports/s"] = static_cast<double>(writer.reports()) / elapsed.count();
}
BENCHMARK(BM_ReadDevice_WhileHandlerStores10kHz)->MinTime(0.5);

// The worst case, far beyond any device: the handler stores without pause.
// Every report has all seven channels equal, so a read whose fields differ
// is one that ran out of attempts: "mixed" counts those.
void BM_ReadDevice_WhileHandlerStoresNonstop(benchmark::State &state) {
    HandlerWriter writer(std::chrono::microseconds(0));
    DeviceReading reading{};
    void (*const read)(DeviceReading *) = readDevice;
    long long mixed = 0;
    for (auto _ : state) {
        read(&reading);
        const float b = static_cast<float>(reading.buttons);
        mixed += (reading.yaw != b) | (reading.pitch != b) | (reading.roll != b) |
                 (reading.deltaX != b) | (reading.deltaY != b) | (reading.deltaZ != b);
        benchmark::ClobberMemory();
    }
    state.counters["mixed"] = static_cast<double>(mixed);
}
BENCHMARK(BM_ReadDevice_WhileHandlerStoresNonstop);

}  // namespace
