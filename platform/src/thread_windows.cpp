// Windows: threads over CreateThread, and the 1 ms timer resolution the system must be asked for.
#include "platform/thread.h"

#include <atomic>
#include <new>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <mmsystem.h>

namespace halvic::platform {

struct Thread {
    HANDLE handle = nullptr;
    ThreadProc proc = nullptr;
    void *argument = nullptr;
};

namespace {

// Returning from the start routine ends the thread with that result, as
// ExitThread would, but lets the C++ run time unwind the thread's objects.
DWORD WINAPI Trampoline(LPVOID raw) {
    auto *thread = static_cast<Thread *>(raw);
    return static_cast<DWORD>(thread->proc(thread->argument));
}

// Raises not yet restored, so that a stray Restore never undoes a raise
// some other part of the process asked for.
std::atomic<unsigned> raisedCount{0};

}  // namespace

Thread *StartThread(ThreadProc proc, void *argument) noexcept {
    if (proc == nullptr) return nullptr;
    auto *thread = new (std::nothrow) Thread;
    if (thread == nullptr) return nullptr;
    thread->proc = proc;
    thread->argument = argument;
    // Default security and stack size, running at once, no identifier asked.
    thread->handle = CreateThread(nullptr, 0, &Trampoline, thread, 0, nullptr);
    if (thread->handle == nullptr) {
        delete thread;
        return nullptr;
    }
    return thread;
}

namespace {

struct Detached {
    ThreadProc proc;
    void *argument;
};

DWORD WINAPI DetachedTrampoline(LPVOID raw) {
    const Detached start = *static_cast<Detached *>(raw);
    delete static_cast<Detached *>(raw);
    return static_cast<DWORD>(start.proc(start.argument));
}

}  // namespace

bool StartDetachedThread(ThreadProc proc, void *argument) noexcept {
    if (proc == nullptr) return false;
    auto *start = new (std::nothrow) Detached{proc, argument};
    if (start == nullptr) return false;
    const HANDLE handle = CreateThread(nullptr, 0, &DetachedTrampoline, start, 0, nullptr);
    if (handle == nullptr) {
        delete start;
        return false;
    }
    // The thread runs on; only our hold on it goes.
    CloseHandle(handle);
    return true;
}

void WaitForThread(Thread *thread) noexcept {
    if (thread == nullptr) return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    delete thread;
}

void SleepMilliseconds(unsigned milliseconds) noexcept {
    // Lasts one timer tick at least: 15.6 ms by default, about 1 ms while
    // RaiseTimerResolution is in force.
    Sleep(static_cast<DWORD>(milliseconds));
}

// Without this, Sleep(1) rounds up to the 15.6 ms default tick and a 1 ms
// loop runs at 64 Hz. The system counts timeBeginPeriod calls itself; each
// must be matched by a timeEndPeriod with the same period, so only the
// raises the system granted are counted for a restore.
void RaiseTimerResolution() noexcept {
    if (timeBeginPeriod(1) == TIMERR_NOERROR) raisedCount.fetch_add(1);
}

bool RestoreTimerResolution() noexcept {
    unsigned count = raisedCount.load();
    while (count > 0 && !raisedCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count == 0) return false;
    timeEndPeriod(1);
    return true;
}

}  // namespace halvic::platform
