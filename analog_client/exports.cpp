// The four exported functions. No C++ exception may cross into a caller that
// may not even be C++, so each body is fenced with catch (...).
#include <cstddef>
#include <mutex>

#include "client_state.h"
#include "halvic.h"
#include "lifecycle.h"

static_assert(sizeof(DeviceReading) == 28, "DeviceReading is seven 32-bit fields");
static_assert(offsetof(DeviceReading, buttons) == 0, "DeviceReading layout");
static_assert(offsetof(DeviceReading, yaw) == 4, "DeviceReading layout");
static_assert(offsetof(DeviceReading, pitch) == 8, "DeviceReading layout");
static_assert(offsetof(DeviceReading, roll) == 12, "DeviceReading layout");
static_assert(offsetof(DeviceReading, deltaX) == 16, "DeviceReading layout");
static_assert(offsetof(DeviceReading, deltaY) == 20, "DeviceReading layout");
static_assert(offsetof(DeviceReading, deltaZ) == 24, "DeviceReading layout");

using halvic::client::ClientState;
using halvic::client::GetClientState;

extern "C" {

HALVIC_EXPORT void Halvic_SetupDevice(const char *deviceAddress, int32_t buttonsChannel,
                                      int32_t yawChannel, int32_t pitchChannel,
                                      int32_t rollChannel, int32_t deltaXChannel,
                                      int32_t deltaYChannel, int32_t deltaZChannel) {
    if (deviceAddress == nullptr) return;
    try {
        ClientState &state = GetClientState();
        // Setup is for stopped clients only; the lock just keeps one that
        // races a start or stop from tearing the name those read.
        const std::lock_guard<std::mutex> lock(state.lifecycleMutex);
        // Copy first, so that running out of memory leaves the old
        // configuration whole rather than half replaced.
        std::string name(deviceAddress);
        state.deviceName.swap(name);
        state.buttonsChannel = buttonsChannel;
        state.yawChannel = yawChannel;
        state.pitchChannel = pitchChannel;
        state.rollChannel = rollChannel;
        state.deltaXChannel = deltaXChannel;
        state.deltaYChannel = deltaYChannel;
        state.deltaZChannel = deltaZChannel;
    } catch (...) {
    }
}

HALVIC_EXPORT void Halvic_StartDevice(void) {
    try {
        ClientState &state = GetClientState();
        const std::lock_guard<std::mutex> lock(state.lifecycleMutex);
        halvic::client::StartRun(state);
    } catch (...) {
    }
}

HALVIC_EXPORT void Halvic_StopDevice(void) {
    try {
        ClientState &state = GetClientState();
        const std::lock_guard<std::mutex> lock(state.lifecycleMutex);
        halvic::client::StopRun(state);
    } catch (...) {
    }
}

HALVIC_EXPORT void Halvic_ReadDevice(DeviceReading *reading) {
    if (reading == nullptr) return;
    try {
        GetClientState().latest.load(*reading);
    } catch (...) {
    }
}

}  // extern "C"
