#include <atomic>
#include <new>

#include "thread_internal.h"

namespace halvic::platform {

Thread *StartThread(ThreadProc proc, void *argument) noexcept {
    if (proc == nullptr) return nullptr;
    auto *thread = new (std::nothrow) Thread;
    if (thread == nullptr) return nullptr;
    thread->proc = proc;
    thread->argument = argument;
    if (!LaunchThread(*thread)) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void WaitForThread(Thread *thread) noexcept {
    if (thread == nullptr) return;
    JoinThread(*thread);
    delete thread;
}

namespace {
// Raises not yet restored, so that a stray Restore never undoes a raise
// some other part of the process asked for.
std::atomic<unsigned> raisedCount{0};
}  // namespace

void RaiseTimerResolution() noexcept {
    if (RequestFineTimer()) raisedCount.fetch_add(1);
}

void RestoreTimerResolution() noexcept {
    unsigned count = raisedCount.load();
    while (count > 0 && !raisedCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count > 0) ReleaseFineTimer();
}

unsigned TimerResolutionRaises() noexcept { return raisedCount.load(); }

}  // namespace halvic::platform
