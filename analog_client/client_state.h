// The library's one state record, shared by the exports, the polling thread
// and the report handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "latest_values.h"
#include "platform/thread.h"
#include "platform/timing.h"

class vrpn_Analog_Remote;

namespace halvic::client {

// The channels and values keep the exported interface's order: buttons, the
// three angles, the three deltas.
struct ClientState {
    // Raised by a stop; it also ends the polling thread's wait between
    // passes, so the stop does not wait that wait out.
    platform::WakeFlag stopRequested;
    std::string deviceName;

    // Written only while no polling thread exists; the thread start orders
    // those writes before every handler call, so no atomics are needed.
    std::int32_t buttonsChannel = 0;
    std::int32_t yawChannel = 0;
    std::int32_t pitchChannel = 0;
    std::int32_t rollChannel = 0;
    std::int32_t deltaXChannel = 0;
    std::int32_t deltaYChannel = 0;
    std::int32_t deltaZChannel = 0;

    platform::Thread *pollThread = nullptr;
    // Owned, but deliberately a plain pointer: if the library is unloaded
    // during a run (a caller error), tearing the object down under the still
    // running polling thread would turn a leak into a crash.
    vrpn_Analog_Remote *remote = nullptr;

    // Held across the whole body of each of setup, start and stop, so that
    // calls from several threads take turns and each acts as if alone. The
    // polling thread and the report handler never take it: a stop holds it
    // while it waits for the polling thread, and that thread needs nothing
    // the stop holds to end. No export can be called from inside the report
    // path either (the handler is ours and calls none), so no call can
    // wait for itself.
    std::mutex lifecycleMutex;

    // Written by the handler, read by any thread, always as one report.
    LatestValues latest;
};

// The one record of this loaded library, created on first use (thread-safe).
// Inline, so that a read costs a test of the guard rather than a call. A
// function-local static is created exactly once even when first calls race.
// Its destructor, run at unload, frees only the name text: the remote object
// and the thread are plain pointers and are left alone.
inline ClientState &GetClientState() noexcept {
    static ClientState state;
    return state;
}

}  // namespace halvic::client
