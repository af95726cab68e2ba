#include "reports/report_schedule.h"

#include <algorithm>
#include <cmath>

namespace halvic::server {

void ReportSchedule::restart(Clock::time_point now) {
    base_ = now;
    ticks_ = 0;
    offset_ = 0;
    due_ = now;
    never_ = false;
    burstStart_ = 0;
    burstRows_ = 1;
}

void ReportSchedule::advanceTick(double rate) {
    ++ticks_;
    offset_ = static_cast<double>(ticks_) / rate;
    place();
}

void ReportSchedule::advanceBy(double seconds) {
    offset_ += seconds;
    place();
}

void ReportSchedule::advanceRecorded(double seconds) {
    offset_ += seconds;
    // Written so that a row never due (a NaN offset) opens a window of its
    // own instead of being pulled back into this one.
    if (!(offset_ - burstStart_ < kBurstWindow)) {
        burstStart_ = offset_;
        burstRows_ = 1;
    } else if (++burstRows_ > kMaxBurst) {
        // Later rows keep their intervals from here: the replay runs late
        // rather than faster than the cap.
        offset_ = burstStart_ + kBurstWindow;
        burstStart_ = offset_;
        burstRows_ = 1;
    }
    place();
}

void ReportSchedule::skipMissed(Clock::time_point now) {
    if (lateBy(now) > kMaxLag) restart(now);
}

void ReportSchedule::place() {
    // !(a < b) also catches NaN.
    if (!(offset_ < kNeverSeconds)) {
        never_ = true;
        return;
    }
    never_ = false;
    const auto offset =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(offset_));
    // A century of nanoseconds fits the clock's count with room to spare,
    // but base_ itself may sit anywhere: saturate rather than wrap.
    due_ = offset > Clock::time_point::max() - base_ ? Clock::time_point::max() : base_ + offset;
}

std::chrono::microseconds ReportSchedule::waitFrom(Clock::time_point now,
                                                   std::chrono::microseconds most) const {
    if (never_) return most;
    if (now >= due_) return std::chrono::microseconds::zero();
    // Rounded up: waking a fraction of a microsecond early would only cost
    // one more empty pass, but waking early every time is a busy loop.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(due_ - now);
    return std::min(left, most);
}

ReportSchedule::Clock::duration ReportSchedule::lateBy(Clock::time_point now) const {
    if (never_ || now <= due_) return Clock::duration::zero();
    return now - due_;
}

}  // namespace halvic::server
