// Stands in for Halvic with all four exports and no network: each call but
// the read writes one line saying what it received, and the read yields one
// fixed reading. It shows the order of the program's calls among its own
// texts, the address and channels it configures, and when reads happen.
#include <atomic>
#include <cstdio>

#include "halvic.h"

namespace {
// Reads since the last start, so that each stop can tell whether its run
// had a readout.
std::atomic<long> readsThisRun{0};
}  // namespace

extern "C" {

HALVIC_EXPORT void Halvic_SetupDevice(const char *address, int32_t buttons, int32_t yaw,
                                      int32_t pitch, int32_t roll, int32_t deltaX,
                                      int32_t deltaY, int32_t deltaZ) {
    std::printf("fixture: SetupDevice %s %d %d %d %d %d %d %d\n", address ? address : "(null)",
                static_cast<int>(buttons), static_cast<int>(yaw), static_cast<int>(pitch),
                static_cast<int>(roll), static_cast<int>(deltaX), static_cast<int>(deltaY),
                static_cast<int>(deltaZ));
}

HALVIC_EXPORT void Halvic_StartDevice(void) {
    readsThisRun.store(0);
    std::printf("fixture: StartDevice\n");
}

HALVIC_EXPORT void Halvic_StopDevice(void) {
    std::printf("fixture: StopDevice (reads during the run: %s)\n",
                readsThisRun.load() == 0 ? "none" : "some");
}

HALVIC_EXPORT void Halvic_ReadDevice(DeviceReading *reading) {
    readsThisRun.fetch_add(1);
    *reading = DeviceReading{-5, 1e-05f, 999999.5f, -0.0f, 180.0f, 0.1f, 3.14159265358979f};
}

}  // extern "C"
