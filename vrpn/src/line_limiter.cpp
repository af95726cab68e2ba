#include "line_limiter.h"

namespace halvic::vrpn {

bool LineLimiter::admit(Clock::time_point now, std::uint64_t &suppressed) {
    if (!opened_ || now - windowStart_ >= window_) {
        opened_ = true;
        windowStart_ = now;
        linesInWindow_ = 0;
    }
    if (linesInWindow_ >= linesPerWindow_) {
        ++suppressed_;
        return false;
    }
    ++linesInWindow_;
    suppressed = suppressed_;
    suppressed_ = 0;
    return true;
}

}  // namespace halvic::vrpn
