#include "lifecycle.h"

#include <cstdio>

#include "report_handler.h"
#include "vrpn_Analog.h"

namespace halvic::client {

namespace {

// The only two lines the library ever prints. Flushed at once so that a
// reader at the other end of a pipe sees them when the start returns.
void PrintStatus(const char *line) noexcept {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

// Creation counts as failed when it yields no object, and any exception
// (a refused address, running out of memory) is that same case.
vrpn_Analog_Remote *CreateRemote(const std::string &deviceName) noexcept {
    try {
        return new vrpn_Analog_Remote(deviceName.c_str(), nullptr);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

unsigned PollLoop(void *argument) {
    ClientState &state = *static_cast<ClientState *>(argument);
    // Without it each 1 ms wait runs about 8 % long on Linux, and reports
    // wait that much longer for the next pass.
    platform::UsePreciseTimers();
    while (!state.stopRequested.raised()) {
        if (state.remote != nullptr) state.remote->mainloop();
        state.stopRequested.waitFor(kPassInterval);
    }
    return 0;
}

void StartRun(ClientState &state) {
    // A second start would leak the running thread and object and put two
    // threads on the VRPN layer; a run is in progress while either exists.
    if (state.pollThread != nullptr || state.remote != nullptr) return;

    state.stopRequested.lower();

    state.remote = CreateRemote(state.deviceName);
    if (state.remote != nullptr) {
        PrintStatus("Good! VRPN Analog connection Created\n");
        state.remote->register_change_handler(&state, &OnAnalogChange);
    } else {
        PrintStatus("Error: cannot connect to analog device\n");
    }

    // The finer timer belongs to the polling thread: it is held exactly as
    // long as a thread exists, so every raise meets one restore.
    platform::RaiseTimerResolution();
    state.pollThread = platform::StartThread(&PollLoop, &state);
    if (state.pollThread == nullptr) platform::RestoreTimerResolution();
}

void StopRun(ClientState &state) {
    platform::Thread *const thread = state.pollThread;
    state.stopRequested.raise();
    if (thread != nullptr) {
        platform::WaitForThread(thread);
        platform::RestoreTimerResolution();
    }
    state.pollThread = nullptr;

    if (state.remote != nullptr) {
        state.remote->unregister_change_handler(&state, &OnAnalogChange);
        delete state.remote;
        state.remote = nullptr;
    }
}

}  // namespace halvic::client
