// The library's one state record, shared by the exports, the polling thread
// and the report handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/thread.h"

class vrpn_Analog_Remote;

namespace halvic::client {

// Field groups run buttons, the three deltas, the three angles; the exported
// interface orders them differently, so every transfer goes by name.
struct ClientState {
    std::atomic<bool> stopRequested{false};
    std::string deviceName;

    // Written only while no polling thread exists; the thread start orders
    // those writes before every handler call, so no atomics are needed.
    std::int32_t buttonsChannel = 0;
    std::int32_t deltaXChannel = 0;
    std::int32_t deltaYChannel = 0;
    std::int32_t deltaZChannel = 0;
    std::int32_t yawChannel = 0;
    std::int32_t pitchChannel = 0;
    std::int32_t rollChannel = 0;

    platform::Thread *pollThread = nullptr;
    // Owned, but deliberately a plain pointer: if the library is unloaded
    // during a run (a caller error), tearing the object down under the still
    // running polling thread would turn a leak into a crash.
    vrpn_Analog_Remote *remote = nullptr;

    // The latest values: written by the handler, read by any thread. Each is
    // exchanged whole; there is no snapshot across the seven.
    std::atomic<std::int32_t> buttons{0};
    std::atomic<float> deltaX{0.0f};
    std::atomic<float> deltaY{0.0f};
    std::atomic<float> deltaZ{0.0f};
    std::atomic<float> yaw{0.0f};
    std::atomic<float> pitch{0.0f};
    std::atomic<float> roll{0.0f};
};

static_assert(std::atomic<std::int32_t>::is_always_lock_free,
              "readers must never wait for the handler");
static_assert(std::atomic<float>::is_always_lock_free, "readers must never wait for the handler");
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag must be lock-free");

// The one record of this loaded library, created on first use (thread-safe).
ClientState &GetClientState() noexcept;

}  // namespace halvic::client
