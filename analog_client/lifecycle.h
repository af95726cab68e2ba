// Start and stop of a run: the remote analog object and its polling thread.
#pragma once

#include "client_state.h"

namespace halvic::client {

// Begins a run with the stored address and channel map. Does nothing while a
// run is already in progress. Writes one status line to standard output.
void StartRun(ClientState &state);

// Ends the run, if any: returns once the polling thread has ended and the
// remote object is gone. Always leaves stopRequested set.
void StopRun(ClientState &state);

// The polling thread: one mainloop pass, then 1 ms of sleep, until stopped.
unsigned PollLoop(void *argument);

}  // namespace halvic::client
