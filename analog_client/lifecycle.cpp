#include "lifecycle.h"

#include <exception>
#include <new>

#include "platform/environment.h"
#include "report_handler.h"
#include "vrpn_Analog.h"
#include "vrpn_diagnostics.h"

namespace halvic::client {

namespace {

// Read at every start, so that a host can change it between runs.
constexpr char kDiagnosticsVariable[] = "HALVIC_DIAGNOSTICS";

// ASCII letters alike in either case: "OFF" or "Stdout" is one of the
// words, never a file of that name in whatever folder the host works in.
bool IsWord(const std::string &value, const char *word) {
    std::size_t i = 0;
    for (; i < value.size() && word[i] != '\0'; ++i) {
        const char c = value[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != word[i]) return false;
    }
    return i == value.size() && word[i] == '\0';
}

void DirectDiagnosticsFromEnvironment() {
    using vrpn::DiagnosticsDestination;
    std::string value;
    // Empty counts as unset: a shell's `HALVIC_DIAGNOSTICS=` is no path.
    if (!platform::ReadEnvironment(kDiagnosticsVariable, value) || value.empty() ||
        IsWord(value, "stderr")) {
        vrpn::DirectDiagnostics(DiagnosticsDestination::StandardError, std::string());
    } else if (IsWord(value, "off")) {
        vrpn::DirectDiagnostics(DiagnosticsDestination::Nowhere, std::string());
    } else if (IsWord(value, "stdout")) {
        vrpn::DirectDiagnostics(DiagnosticsDestination::StandardOutput, std::string());
    } else {
        // A relative path is refused there, with a line saying so.
        vrpn::DirectDiagnostics(DiagnosticsDestination::File, value);
    }
}

// The start lines, the only two lines the library prints itself: on
// standard output, or where the diagnostics go to a file, there too. They reach a reader at the
// other end of a pipe by the time the start returns, unless the pipe is
// full: the start lock is held, so the line is dropped (and counted) rather
// than waited for.
void PrintStartLine(const char *line) noexcept {
    try {
        vrpn::WriteProgramLine(line);
    } catch (...) {
    }
}

// Creation counts as failed when it yields no object, and any exception
// (a refused address, running out of memory) is that same case.
vrpn_Analog_Remote *CreateRemote(const std::string &deviceName) noexcept {
    try {
        return new vrpn_Analog_Remote(deviceName.c_str(), nullptr);
    } catch (const std::bad_alloc &) {
        return nullptr;
    } catch (const std::exception &refused) {
        try {
            vrpn::DiagnoseRefusedAddress(refused.what());
        } catch (...) {
        }
        return nullptr;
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
        if (state.remote != nullptr) {
            state.remote->mainloop();
            state.remote->wait_for_input(state.stopRequested, kPassInterval, kInputGap);
        } else {
            state.stopRequested.waitFor(kPassInterval);
        }
    }
    return 0;
}

void StartRun(ClientState &state) {
    // A second start would leak the running thread and object and put two
    // threads on the VRPN layer; a run is in progress while either exists.
    if (state.pollThread != nullptr || state.remote != nullptr) return;

    state.stopRequested.lower();

    try {
        DirectDiagnosticsFromEnvironment();
    } catch (...) {
        // Out of memory: the lines go where they went before.
    }

    state.remote = CreateRemote(state.deviceName);
    if (state.remote != nullptr) {
        PrintStartLine("Good! VRPN Analog connection Created\n");
        state.remote->register_change_handler(&state, &OnAnalogChange);
    } else {
        PrintStartLine("Error: cannot connect to analog device\n");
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
