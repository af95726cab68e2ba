// Any POSIX system: the flag behind a condition variable, and a self-pipe
// beside it for waits that also watch a socket (poll, whole milliseconds);
// no timer slack to set (Linux has its own file for all three; the sleep is
// shared).
#include "platform/timing.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/socket.h"

namespace halvic::platform {

namespace {

bool MakeSelfPipe(int (&ends)[2]) {
    if (pipe(ends) != 0) return false;
    for (const int end : ends) {
        const int flags = fcntl(end, F_GETFL);
        if (flags < 0 || fcntl(end, F_SETFL, flags | O_NONBLOCK) != 0 ||
            fcntl(end, F_SETFD, FD_CLOEXEC) != 0) {
            close(ends[0]);
            close(ends[1]);
            return false;
        }
    }
    return true;
}

struct Waiters {
    std::mutex mutex;
    std::condition_variable changed;
    // A raise writes a byte, a lower drains them: readable while raised.
    int pipe[2] = {-1, -1};
    Waiters() {
        if (!MakeSelfPipe(pipe)) pipe[0] = pipe[1] = -1;
    }
    ~Waiters() {
        if (pipe[0] >= 0) {
            close(pipe[0]);
            close(pipe[1]);
        }
    }
    Waiters(const Waiters &) = delete;
    Waiters &operator=(const Waiters &) = delete;
};

// Whole milliseconds, rounded up so that a wait never ends early.
int Milliseconds(std::chrono::steady_clock::duration left) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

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
    if (waiters->pipe[1] >= 0) {
        // The pipe is ours and its reader open, so this cannot raise SIGPIPE;
        // a full pipe is readable just the same.
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(waiters->pipe[1], &byte, 1);
    }
}

void WakeFlag::lower() noexcept {
    value_.store(0, std::memory_order_release);
    Waiters *waiters = Native(native_);
    if (waiters == nullptr || waiters->pipe[0] < 0) return;
    char bytes[64];
    while (read(waiters->pipe[0], bytes, sizeof bytes) > 0) {
    }
}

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

WakeCause WakeFlag::waitForOrReadable(const Socket &socket,
                                      std::chrono::microseconds timeout) noexcept {
    Waiters *waiters = Native(native_);
    if (waiters == nullptr || waiters->pipe[0] < 0) {
        return waitFor(timeout) ? WakeCause::Raised : WakeCause::TimedOutUnwatched;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    // Whether the last poll ran out with nothing to read: only then does a
    // time-out vouch for the socket's being quiet.
    bool sawQuiet = false;
    for (;;) {
        // The byte is written after the value, so a raise between this test
        // and the poll leaves the pipe readable and ends the poll at once.
        if (raised()) return WakeCause::Raised;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return sawQuiet ? WakeCause::TimedOut : WakeCause::TimedOutUnwatched;
        }
        pollfd watched[2] = {{static_cast<int>(socket.native()), POLLIN, 0},
                             {waiters->pipe[0], POLLIN, 0}};
        const int ready = poll(watched, 2, Milliseconds(left));
        sawQuiet = ready == 0;
        if (ready > 0 && watched[0].revents != 0 && !raised()) return WakeCause::Readable;
        if (ready < 0 && errno != EINTR) {
            // Not a socket poll can watch: wait as a plain wait does rather
            // than go round at once.
            return waitFor(std::chrono::duration_cast<std::chrono::microseconds>(
                       deadline - Clock::now()))
                       ? WakeCause::Raised
                       : WakeCause::TimedOutUnwatched;
        }
    }
}

}  // namespace halvic::platform
