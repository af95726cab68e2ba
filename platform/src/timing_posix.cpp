// Any POSIX system: the flag behind a condition variable; no timer slack to
// set (Linux has its own file for both; the sleep is shared).
#include "platform/timing.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace halvic::platform {

namespace {

struct Waiters {
    std::mutex mutex;
    std::condition_variable changed;
};

Waiters *Native(void *native) { return static_cast<Waiters *>(native); }

}  // namespace

void UsePreciseTimers() noexcept {}

WakeFlag::WakeFlag() noexcept {
    try {
        native_ = new Waiters;
    } catch (...) {
        native_ = nullptr;  // waits then just sleep their time out
    }
}

WakeFlag::~WakeFlag() { delete Native(native_); }

void WakeFlag::raise() noexcept {
    Waiters *waiters = Native(native_);
    if (waiters == nullptr) {
        value_.store(1, std::memory_order_release);
        return;
    }
    {
        // Set under the lock, so a waiter between its check and its wait
        // cannot miss the change.
        const std::lock_guard<std::mutex> lock(waiters->mutex);
        value_.store(1, std::memory_order_release);
    }
    waiters->changed.notify_all();
}

void WakeFlag::lower() noexcept { value_.store(0, std::memory_order_release); }

bool WakeFlag::waitFor(std::chrono::microseconds timeout) noexcept {
    Waiters *waiters = Native(native_);
    try {
        if (waiters == nullptr) {
            if (!raised()) std::this_thread::sleep_for(timeout);
            return raised();
        }
        std::unique_lock<std::mutex> lock(waiters->mutex);
        return waiters->changed.wait_for(lock, timeout, [this] { return raised(); });
    } catch (...) {
        return raised();
    }
}

}  // namespace halvic::platform
