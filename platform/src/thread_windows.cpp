#include "thread_internal.h"

#include <mmsystem.h>

namespace halvic::platform {

namespace {

// Returning from the start routine ends the thread with that result, as
// ExitThread would, but lets the C++ run time unwind the thread's objects.
DWORD WINAPI Trampoline(LPVOID raw) {
    auto *thread = static_cast<Thread *>(raw);
    return static_cast<DWORD>(thread->proc(thread->argument));
}

}  // namespace

bool LaunchThread(Thread &thread) noexcept {
    // Default security and stack size, running at once, no identifier asked.
    thread.handle = CreateThread(nullptr, 0, &Trampoline, &thread, 0, nullptr);
    return thread.handle != nullptr;
}

void JoinThread(Thread &thread) noexcept {
    WaitForSingleObject(thread.handle, INFINITE);
    CloseHandle(thread.handle);
}

void SleepMilliseconds(unsigned milliseconds) noexcept {
    // Lasts one timer tick at least: 15.6 ms by default, about 1 ms while
    // RaiseTimerResolution is in force.
    Sleep(static_cast<DWORD>(milliseconds));
}

// Without this, Sleep(1) rounds up to the 15.6 ms default tick and a 1 ms
// loop runs at 64 Hz. The system counts timeBeginPeriod calls itself; each
// must be matched by a timeEndPeriod with the same period.
bool RequestFineTimer() noexcept { return timeBeginPeriod(1) == TIMERR_NOERROR; }

void ReleaseFineTimer() noexcept { timeEndPeriod(1); }

}  // namespace halvic::platform
