// halvic-monitor --live: a view of the connection and the channels, redrawn
// in place. Drawn on the terminal's alternate screen, so that the screen is
// as it was once the view ends, and so that a stray diagnostic line is
// painted over by the next frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "terminal.h"

namespace halvic::monitor {

class LiveView {
public:
    using Clock = std::chrono::steady_clock;

    // Escape sequences around the view's lifetime.
    static const char *const kEnter;  // alternate screen, cursor hidden
    static const char *const kLeave;  // cursor shown, main screen back

    explicit LiveView(std::string address) : address_(std::move(address)) {}

    void onReport(int count, const double *values);
    // The whole screen, from its top-left corner, for `state` (one line
    // about the connection).
    std::string frame(const std::string &state, TerminalSize size, Clock::time_point now);

private:
    struct Channel {
        double value = 0;
        double low = 0, high = 0;  // finite values seen so far
        bool seenFinite = false;
    };

    std::string address_;
    std::vector<Channel> channels_;
    std::uint64_t reports_ = 0;
    // (time, reports so far) at recent frames, for the rate.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace halvic::monitor
