// One analog report through OnAnalogChange, as mainloop delivers it.
#include <benchmark/benchmark.h>

#include "client_state.h"
#include "halvic.h"
#include "report_handler.h"

namespace {

using halvic::client::GetClientState;

// Called through a pointer, as VRPN calls it.
vrpn_ANALOGCHANGEHANDLER volatile handler = &halvic::client::OnAnalogChange;

void BM_OnAnalogChange_Applied(benchmark::State &state) {
    Halvic_SetupDevice("iOS0@127.0.0.1", 0, 1, 2, 3, 4, 5, 6);
    vrpn_ANALOGCB report{};
    report.num_channel = 7;
    for (int k = 0; k < 7; ++k) report.channel[k] = 1.25 * k;
    void *const user = &GetClientState();
    const vrpn_ANALOGCHANGEHANDLER call = handler;
    for (auto _ : state) {
        call(user, report);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OnAnalogChange_Applied);

void BM_OnAnalogChange_Ignored(benchmark::State &state) {
    Halvic_SetupDevice("iOS0@127.0.0.1", 0, 1, 2, 3, 4, 5, 6);
    vrpn_ANALOGCB report{};
    report.num_channel = 6;  // deltaZ's channel 6 is missing
    void *const user = &GetClientState();
    const vrpn_ANALOGCHANGEHANDLER call = handler;
    for (auto _ : state) {
        call(user, report);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OnAnalogChange_Ignored);

// The share of the figures above that is VRPN's by-value report (about 1 KiB
// copied per call): a handler of the same type that does nothing.
void VRPN_CALLBACK IgnoreReport(void *, const vrpn_ANALOGCB) {}
vrpn_ANALOGCHANGEHANDLER volatile emptyHandler = &IgnoreReport;

void BM_EmptyHandler_ReportCopyOnly(benchmark::State &state) {
    vrpn_ANALOGCB report{};
    report.num_channel = 7;
    void *const user = &GetClientState();
    const vrpn_ANALOGCHANGEHANDLER call = emptyHandler;
    for (auto _ : state) {
        call(user, report);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EmptyHandler_ReportCopyOnly);

}  // namespace
