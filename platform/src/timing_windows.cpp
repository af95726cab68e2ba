// Windows: the flag mirrored in a manual-reset event (Windows 7 has no
// WaitOnAddress), and a second event that WSAEventSelect ties to a socket
// for waits that also watch one. The timer's granularity comes from
// RaiseTimerResolution.
#include "platform/timing.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include "platform/socket.h"

namespace halvic::platform {

namespace {

HANDLE Event(void *native) { return static_cast<HANDLE>(native); }

// Whole milliseconds, rounded up so that a wait never ends early.
DWORD Milliseconds(std::chrono::microseconds timeout) {
    if (timeout.count() <= 0) return 0;
    const auto ms = (timeout.count() + 999) / 1000;
    return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

void UsePreciseTimers() noexcept {}

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// One timer per thread, made on first use: the high-resolution kind (Windows
// 10 1803 on) ends on time whatever the timer resolution; the plain kind,
// where that is refused, within the tick RaiseTimerResolution sets.
struct ThreadTimer {
    HANDLE handle = nullptr;
    ThreadTimer() {
        handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
        if (handle == nullptr) handle = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    }
    ~ThreadTimer() {
        if (handle != nullptr) CloseHandle(handle);
    }
    ThreadTimer(const ThreadTimer &) = delete;
    ThreadTimer &operator=(const ThreadTimer &) = delete;
};

}  // namespace

void SleepFor(std::chrono::microseconds duration) noexcept {
    if (duration.count() <= 0) return;
    thread_local ThreadTimer timer;
    LARGE_INTEGER due{};
    due.QuadPart = -10 * static_cast<LONGLONG>(duration.count());  // relative, 100 ns units
    if (timer.handle != nullptr && SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(timer.handle, INFINITE);
        return;
    }
    Sleep(Milliseconds(duration));
}

WakeFlag::WakeFlag() noexcept : native_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    const HANDLE input = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (input != nullptr) readyHandle_ = reinterpret_cast<std::intptr_t>(input);
}

WakeFlag::~WakeFlag() {
    if (native_ != nullptr) CloseHandle(Event(native_));
    if (readyHandle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(readyHandle_));
}

void WakeFlag::raise() noexcept {
    value_.store(1, std::memory_order_release);
    if (native_ != nullptr) SetEvent(Event(native_));
}

void WakeFlag::lower() noexcept {
    value_.store(0, std::memory_order_release);
    if (native_ != nullptr) ResetEvent(Event(native_));
}

bool WakeFlag::waitFor(std::chrono::microseconds timeout) noexcept {
    if (raised()) return true;
    if (native_ == nullptr) {
        Sleep(Milliseconds(timeout));
    } else {
        WaitForSingleObject(Event(native_), Milliseconds(timeout));
    }
    return raised();
}

WakeCause WakeFlag::waitForOrReadable(const Socket &socket,
                                      std::chrono::microseconds timeout) noexcept {
    if (raised()) return WakeCause::Raised;
    const HANDLE input = readyHandle_ == -1 ? nullptr : reinterpret_cast<HANDLE>(readyHandle_);
    // Tied afresh at every wait, after a reset: the selection records input
    // that is already waiting at once, so none is missed, and a socket that
    // was closed and replaced (perhaps under the same handle) is watched
    // without anyone having to say so.
    if (native_ == nullptr || input == nullptr || !ResetEvent(input) ||
        WSAEventSelect(static_cast<SOCKET>(socket.native()), input, FD_READ | FD_CLOSE) != 0) {
        return waitFor(timeout) ? WakeCause::Raised : WakeCause::TimedOutUnwatched;
    }
    const HANDLE watched[2] = {Event(native_), input};
    const DWORD ended = WaitForMultipleObjects(2, watched, FALSE, Milliseconds(timeout));
    if (raised()) return WakeCause::Raised;
    switch (ended) {
    case WAIT_OBJECT_0 + 1:
        return WakeCause::Readable;
    case WAIT_TIMEOUT:
        // The selection would have set the event for input already there.
        return WakeCause::TimedOut;
    default:
        return WakeCause::TimedOutUnwatched;
    }
}

}  // namespace halvic::platform
