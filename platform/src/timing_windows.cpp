// Windows: the flag mirrored in a manual-reset event (Windows 7 has no
// WaitOnAddress). The timer's granularity comes from RaiseTimerResolution.
#include "platform/timing.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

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

WakeFlag::WakeFlag() noexcept : native_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WakeFlag::~WakeFlag() {
    if (native_ != nullptr) CloseHandle(Event(native_));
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

}  // namespace halvic::platform
