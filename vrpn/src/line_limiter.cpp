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

bool LineLimiter::wouldAdmit(Clock::time_point now) const {
    return !opened_ || now - windowStart_ >= window_ || linesInWindow_ < linesPerWindow_;
}

std::uint64_t LineLimiter::takeHeldBack(Clock::time_point now, bool force) {
    if (suppressed_ == 0 || (!force && now - windowStart_ < window_)) return 0;
    const std::uint64_t count = suppressed_;
    suppressed_ = 0;
    windowStart_ = now;
    linesInWindow_ = 1;
    return count;
}

}  // namespace halvic::vrpn
