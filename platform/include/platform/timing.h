// Waits that end on time and can be cut short: what a loop paced by short
// waits needs to keep its period and to stop at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace halvic::platform {

class Socket;  // platform/socket.h

// Asks the system to end the calling thread's timed waits as close to their
// time as it can. Linux otherwise lets each one run up to 50 us late (the
// default timer slack, which batches wake-ups), so a 1 ms wait lasts about
// 1.08 ms. Windows needs RaiseTimerResolution instead; other systems offer
// nothing of the kind and this does nothing there.
void UsePreciseTimers() noexcept;

// Sleeps for `duration` to the microsecond where the system allows (with
// precise timers on Linux, a high-resolution waitable timer on Windows).
void SleepFor(std::chrono::microseconds duration) noexcept;

// What ended a wait on a flag and a socket. TimedOut says too that the
// socket had nothing to read when the time was up, so a loop may skip its
// next read; TimedOutUnwatched is a time-out that cannot say so (the system
// refused the watch, or a signal cut the last look short).
enum class WakeCause { Raised, Readable, TimedOut, TimedOutUnwatched };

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

    // The same wait, which also ends as soon as `socket` has something to
    // read (data, the peer's close, an error), so that a loop servicing one
    // connection acts on input when it arrives instead of at its next turn.
    // Raised wins over Readable when both hold. One such waiter at a time.
    // Where the system refuses what this needs (out of descriptors), it
    // waits as waitFor does: input then waits for the time-out, as before.
    // Windows counts the time-out in whole milliseconds, rounded up.
    WakeCause waitForOrReadable(const Socket &socket, std::chrono::microseconds timeout) noexcept;

private:
    // The value a Linux futex waits on; elsewhere read with the same meaning.
    std::atomic<std::uint32_t> value_{0};
    // What the system needs beside the value (a condition variable and a
    // self-pipe, an event); null where the value is enough.
    [[maybe_unused]] void *native_ = nullptr;  // unused on Linux
    // What a wait on a socket watches beside it: an eventfd that a raise
    // makes readable on Linux, the event the socket's input sets on
    // Windows; -1 where there is none (elsewhere the self-pipe lives in
    // native_).
    [[maybe_unused]] std::intptr_t readyHandle_ = -1;
};

}  // namespace halvic::platform
