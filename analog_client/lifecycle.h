// Start and stop of a run: the remote analog object and its polling thread.
#pragma once

#include <chrono>

#include "client_state.h"

namespace halvic::client {

// Begins a run with the stored address and channel map. Does nothing while a
// run is already in progress. Directs the diagnostics as HALVIC_DIAGNOSTICS
// says, then writes one status line (to standard output unless that says
// otherwise).
void StartRun(ClientState &state);

// Ends the run, if any: returns once the polling thread has ended and the
// remote object is gone. Always leaves stopRequested set.
void StopRun(ClientState &state);

// The polling thread's wait between two passes.
constexpr std::chrono::microseconds kPassInterval{1000};

// A server streaming faster than this spacing gets one pass per spacing
// instead of one per report: at 10 kHz as few passes as the plain 1 ms wait
// had (CPU no higher than before), while a 1 kHz stream still has each
// report woken for (benchmarks/bench_halvic_wait_posix.cpp). Not shorter:
// a fast stream's reports wait about half a spacing for their pass, but
// each pass costs about as much CPU as the wake-up that starts it, so the
// CPU grows as the spacing shrinks (500 us: half the delay at 10 kHz for
// about 1.5 times the CPU; benchmarks/README.md has the figures).
constexpr std::chrono::microseconds kInputGap = kPassInterval;

// The polling thread: one mainloop pass, then a wait of at most
// kPassInterval that a stop ends at once and, while connected, the server's
// input too, until stopped.
unsigned PollLoop(void *argument);

}  // namespace halvic::client
