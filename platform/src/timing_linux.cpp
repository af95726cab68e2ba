// Linux: a futex on the flag's own word (no mutex, no allocation), an
// eventfd beside it for waits that also watch a socket (ppoll, to the
// microsecond), and the per-thread timer slack, none of which POSIX offers
// (the sleep is shared).
#include "platform/timing.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/socket.h"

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

WakeFlag::WakeFlag() noexcept : readyHandle_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFlag::~WakeFlag() {
    if (readyHandle_ >= 0) close(static_cast<int>(readyHandle_));
}

void WakeFlag::raise() noexcept {
    value_.store(1, std::memory_order_release);
    syscall(SYS_futex, Word(value_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    if (readyHandle_ >= 0) {
        // Readable until lowered; a full counter is readable just the same.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written =
            write(static_cast<int>(readyHandle_), &one, sizeof one);
    }
}

void WakeFlag::lower() noexcept {
    value_.store(0, std::memory_order_release);
    if (readyHandle_ >= 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(static_cast<int>(readyHandle_), &count, sizeof count);
    }
}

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

WakeCause WakeFlag::waitForOrReadable(const Socket &socket,
                                      std::chrono::microseconds timeout) noexcept {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    // Whether the last ppoll ran out with nothing to read: only then does a
    // time-out vouch for the socket's being quiet.
    bool sawQuiet = false;
    for (;;) {
        // The eventfd is written after the value, so a raise between this
        // test and the ppoll leaves it readable and ends the ppoll at once.
        if (raised()) return WakeCause::Raised;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return sawQuiet ? WakeCause::TimedOut : WakeCause::TimedOutUnwatched;
        }
        pollfd watched[2] = {{static_cast<int>(socket.native()), POLLIN, 0},
                             {static_cast<int>(readyHandle_), POLLIN, 0}};
        // Without an eventfd a raise is seen at the time-out.
        const nfds_t count = readyHandle_ >= 0 ? 2 : 1;
        const timespec relative = ToTimespec(left);
        const int ready = ppoll(watched, count, &relative, nullptr);
        sawQuiet = ready == 0;
        if (ready > 0 && watched[0].revents != 0 && !raised()) return WakeCause::Readable;
        if (ready < 0 && errno != EINTR) {
            // Not a socket ppoll can watch: wait as a plain wait does rather
            // than go round at once.
            return waitFor(std::chrono::duration_cast<std::chrono::microseconds>(
                       deadline - Clock::now()))
                       ? WakeCause::Raised
                       : WakeCause::TimedOutUnwatched;
        }
    }
}

}  // namespace halvic::platform
