// POSIX: threads over pthreads; no timer resolution to raise, sleeps are fine-grained.
#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#include <pthread.h>

namespace halvic::platform {

struct Thread {
    pthread_t handle{};
    ThreadProc proc = nullptr;
    void *argument = nullptr;
};

namespace {

void *Trampoline(void *raw) {
    auto *thread = static_cast<Thread *>(raw);
    thread->proc(thread->argument);
    return nullptr;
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
    if (pthread_create(&thread->handle, nullptr, &Trampoline, thread) != 0) {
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

void *DetachedTrampoline(void *raw) {
    const Detached start = *static_cast<Detached *>(raw);
    delete static_cast<Detached *>(raw);
    start.proc(start.argument);
    return nullptr;
}

}  // namespace

bool StartDetachedThread(ThreadProc proc, void *argument) noexcept {
    if (proc == nullptr) return false;
    auto *start = new (std::nothrow) Detached{proc, argument};
    if (start == nullptr) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete start;
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t handle;
    const bool started = pthread_create(&handle, &attributes, &DetachedTrampoline, start) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) delete start;
    return started;
}

void WaitForThread(Thread *thread) noexcept {
    if (thread == nullptr) return;
    pthread_join(thread->handle, nullptr);
    delete thread;
}

void SleepMilliseconds(unsigned milliseconds) noexcept {
    timespec remaining{};
    remaining.tv_sec = static_cast<time_t>(milliseconds / 1000);
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // A signal handler may wake us early; sleep on for what is left.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// POSIX timers already run at fine granularity: nothing is asked of the
// system, but raises are counted as on Windows, so callers see one rule.
void RaiseTimerResolution() noexcept { raisedCount.fetch_add(1); }

bool RestoreTimerResolution() noexcept {
    unsigned count = raisedCount.load();
    while (count > 0 && !raisedCount.compare_exchange_weak(count, count - 1)) {
    }
    return count > 0;
}

}  // namespace halvic::platform
