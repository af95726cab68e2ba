// Linux: a futex on the flag's own word (no mutex, no allocation) and the
// per-thread timer slack, neither of which POSIX offers (the sleep is shared).
#include "platform/timing.h"

#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvic::platform {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
              "the futex word is the atomic itself");

std::uint32_t *Word(std::atomic<std::uint32_t> &value) {
    return reinterpret_cast<std::uint32_t *>(&value);
}

timespec ToTimespec(std::chrono::nanoseconds left) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec out{};
    out.tv_sec = static_cast<time_t>(seconds.count());
    out.tv_nsec = static_cast<long>((left - seconds).count());
    return out;
}

}  // namespace

void UsePreciseTimers() noexcept {
    // 1 ns, the least the kernel takes (0 would mean "the default again").
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

WakeFlag::WakeFlag() noexcept = default;
WakeFlag::~WakeFlag() = default;

void WakeFlag::raise() noexcept {
    value_.store(1, std::memory_order_release);
    syscall(SYS_futex, Word(value_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void WakeFlag::lower() noexcept { value_.store(0, std::memory_order_release); }

bool WakeFlag::waitFor(std::chrono::microseconds timeout) noexcept {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (raised()) return true;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const timespec relative = ToTimespec(left);
        // Sleeps only while the word is still 0, so a raise between the
        // check above and this call is not missed. EINTR and spurious
        // wake-ups go round again for what is left.
        syscall(SYS_futex, Word(value_), FUTEX_WAIT_PRIVATE, 0U, &relative, nullptr, 0);
    }
}

}  // namespace halvic::platform
