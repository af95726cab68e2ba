// Decoding and dispatching one 7-channel analog report: the bytes of one
// TCP report go into a connected ClientSession, which frames, maps and
// decodes it and hands it to the change handlers, which fill the
// vrpn_ANALOGCB record and call a trivial handler. Goal: at most 100 ns per
// report and no allocation; the "allocs/report" counter counts every
// operator new made while the loop runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "change_handlers.h"
#include "client_session.h"
#include "wire.h"

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

namespace {

void *CountedAllocate(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void Release(void *p) noexcept { std::free(p); }

}  // namespace

// Counting replacements for the whole benchmark program.
void *operator new(std::size_t size) { return CountedAllocate(size); }
void *operator new[](std::size_t size) { return CountedAllocate(size); }
void operator delete(void *p) noexcept { Release(p); }
void operator delete[](void *p) noexcept { Release(p); }
void operator delete(void *p, std::size_t) noexcept { Release(p); }
void operator delete[](void *p, std::size_t) noexcept { Release(p); }

namespace {

namespace w = halvic::vrpn::wire;
using halvic::vrpn::AnalogReport;
using halvic::vrpn::ChangeHandlers;
using halvic::vrpn::ClientSession;
using halvic::vrpn::ReportSink;
using halvic::vrpn::SessionClock;

struct Dispatcher : ReportSink {
    ChangeHandlers handlers;
    void onReport(const AnalogReport &report) override { handlers.dispatch(report); }
};

// What a real handler does at the least: look at the values.
double g_sink = 0;
void VRPN_CALLBACK TrivialHandler(void *, const vrpn_ANALOGCB info) {
    g_sink += info.channel[0] + info.channel[6];
}

// The captured report (sender 1, type 4, the 7 known values).
std::vector<std::uint8_t> CapturedStyleReport() {
    const double values[7] = {1, 12.5, -0.25, 180, 0.0001, 0.1, 3.14159265};
    std::vector<std::uint8_t> bytes;
    w::AppendAnalogReport(bytes, 1, 4, values, 7, {0x6b253dab, 0x000c1b52}, 10);
    return bytes;
}

std::vector<std::uint8_t> HandshakeBytes() {
    std::vector<std::uint8_t> bytes(w::kCookieSize);
    w::WriteCookie(bytes.data());
    w::AppendDescription(bytes, w::kSenderDescription, 0, "VRPN Control", {}, 0);
    w::AppendDescription(bytes, w::kSenderDescription, 1, "Analog0", {}, 1);
    w::AppendDescription(bytes, w::kTypeDescription, 4, w::kAnalogChannelType, {}, 2);
    w::AppendDescription(bytes, w::kTypeDescription, 7, w::kPongType, {}, 3);
    return bytes;
}

void BM_DecodeAndDispatchOneReport(benchmark::State &state) {
    Dispatcher dispatcher;
    dispatcher.handlers.add(nullptr, TrivialHandler);
    ClientSession session("Analog0", dispatcher);
    const SessionClock::time_point now = SessionClock::now();
    session.start(now);
    const std::vector<std::uint8_t> handshake = HandshakeBytes();
    session.feed(handshake.data(), handshake.size(), now);
    if (!session.handshakeComplete()) {
        state.SkipWithError("handshake not accepted");
        return;
    }
    const std::vector<std::uint8_t> report = CapturedStyleReport();

    const std::size_t allocationsBefore = g_allocations.load();
    for (auto _ : state) {
        // Not const: Google Benchmark 1.9 deprecates DoNotOptimize on a const object.
        ClientSession::FeedResult fed = session.feed(report.data(), report.size(), now);
        benchmark::DoNotOptimize(fed);
    }
    const std::size_t allocations = g_allocations.load() - allocationsBefore;
    state.counters["allocs/report"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
    benchmark::DoNotOptimize(g_sink);
}
BENCHMARK(BM_DecodeAndDispatchOneReport);

}  // namespace
