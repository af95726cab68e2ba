// The reports slow clients lost to coalescing, told on standard error as
// one line for all of them: the first time at once, then at most once per
// interval, so that a client that never keeps up does not flood it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "line_limiter.h"

namespace halvic::server {

class DroppedReports {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{5};

    // Whether a line may be told at `now`; counts are gathered only then.
    bool due(Clock::time_point now) const;
    // One client's reports dropped since it was last counted.
    void add(const std::string &label, std::uint64_t dropped);
    // The line for what was added since the last one ("LABEL: not keeping
    // up; N queued reports dropped for newer ones[ in the last S s]"), or
    // empty when nothing was, which leaves the interval where it was (or
    // when the interval has not passed: what was added stays for the next
    // line).
    std::string take(Clock::time_point now);

private:
    vrpn::LineLimiter limiter_{1, kInterval};
    std::optional<Clock::time_point> toldAt_;  // for the line's "in the last S s"
    std::uint64_t dropped_ = 0;
    std::size_t slow_ = 0;
    std::string example_;  // the first slow client's label
};

}  // namespace halvic::server
