// POSIX (Linux included): a sleep to the microsecond with nanosleep, which
// Windows lacks.
#include "platform/timing.h"

#include <cerrno>
#include <ctime>

namespace halvic::platform {

void SleepFor(std::chrono::microseconds duration) noexcept {
    if (duration.count() <= 0) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec remaining{};
    remaining.tv_sec = static_cast<time_t>(seconds.count());
    remaining.tv_nsec = static_cast<long>((duration - seconds).count()) * 1000L;
    // A signal handler may wake us early; sleep on for what is left.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace halvic::platform
