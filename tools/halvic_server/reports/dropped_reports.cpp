#include "reports/dropped_reports.h"

namespace halvic::server {

bool DroppedReports::due(Clock::time_point now) const { return limiter_.wouldAdmit(now); }

void DroppedReports::add(const std::string &label, std::uint64_t dropped) {
    if (slow_ == 0) example_ = label;
    dropped_ += dropped;
    ++slow_;
}

std::string DroppedReports::take(Clock::time_point now) {
    // What the limiter holds back stays counted for the next line.
    std::uint64_t heldBack = 0;
    if (slow_ == 0 || !limiter_.admit(now, heldBack)) return {};
    const std::string since =
        toldAt_ ? " in the last " +
                      std::to_string(
                          std::chrono::duration_cast<std::chrono::seconds>(now - *toldAt_).count()) +
                      " s"
                : "";
    const std::string who =
        slow_ == 1 ? example_ : std::to_string(slow_) + " clients (" + example_ + ", ...)";
    const std::string line = who + ": not keeping up; " + std::to_string(dropped_) +
                             " queued reports dropped for newer ones" + since;
    toldAt_ = now;
    dropped_ = 0;
    slow_ = 0;
    return line;
}

}  // namespace halvic::server
