#include <cerrno>
#include <ctime>

#include "thread_internal.h"

namespace halvic::platform {

namespace {

void *Trampoline(void *raw) {
    auto *thread = static_cast<Thread *>(raw);
    thread->proc(thread->argument);
    return nullptr;
}

}  // namespace

bool LaunchThread(Thread &thread) noexcept {
    return pthread_create(&thread.handle, nullptr, &Trampoline, &thread) == 0;
}

void JoinThread(Thread &thread) noexcept { pthread_join(thread.handle, nullptr); }

void SleepMilliseconds(unsigned milliseconds) noexcept {
    timespec remaining{};
    remaining.tv_sec = static_cast<time_t>(milliseconds / 1000);
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // A signal handler may wake us early; sleep on for what is left.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// Linux timers already run at fine granularity; nothing to ask for.
bool RequestFineTimer() noexcept { return true; }
void ReleaseFineTimer() noexcept {}

}  // namespace halvic::platform
