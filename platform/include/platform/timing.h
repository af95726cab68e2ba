// Waits that end on time and can be cut short: what a loop paced by short
// waits needs to keep its period and to stop at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace halvic::platform {

// Asks the system to end the calling thread's timed waits as close to their
// time as it can. Linux otherwise lets each one run up to 50 us late (the
// default timer slack, which batches wake-ups), so a 1 ms wait lasts about
// 1.08 ms. Windows needs RaiseTimerResolution instead; other systems offer
// nothing of the kind and this does nothing there.
void UsePreciseTimers() noexcept;

// Sleeps for `duration` to the microsecond where the system allows (with
// precise timers on Linux, a high-resolution waitable timer on Windows).
void SleepFor(std::chrono::microseconds duration) noexcept;

// A flag that one thread raises to end another thread's waits at once: a
// stop that would otherwise wait out the other thread's sleep.
class WakeFlag {
public:
    WakeFlag() noexcept;
    ~WakeFlag();
    WakeFlag(const WakeFlag &) = delete;
    WakeFlag &operator=(const WakeFlag &) = delete;

    // Sets the flag and wakes every thread waiting on it.
    void raise() noexcept;
    void lower() noexcept;
    bool raised() const noexcept { return value_.load(std::memory_order_acquire) != 0; }

    // Waits until the flag is raised or `timeout` has passed, whichever comes
    // first; true when it is raised. Returns at once when it already is.
    bool waitFor(std::chrono::microseconds timeout) noexcept;

private:
    // The value a Linux futex waits on; elsewhere read with the same meaning.
    std::atomic<std::uint32_t> value_{0};
    // What the system needs beside the value (a condition variable, an
    // event); null where the value is enough.
    [[maybe_unused]] void *native_ = nullptr;  // unused on Linux
};

}  // namespace halvic::platform
