// How many diagnostic lines get through: at most `lines` per window, the
// window opening with the first line after the previous one has ended. Both
// the layer (one line per kind per 10 s) and halvic-server (20 lines a
// second in all; one per 5 s of each event a peer can repeat at will) use
// it, with their own settings, as does its line about slow clients' lost
// reports (one per 5 s). Time is an argument, so
// the policy can be tested without waiting.
#pragma once

#include <chrono>
#include <cstdint>

namespace halvic::vrpn {

class LineLimiter {
public:
    using Clock = std::chrono::steady_clock;

    LineLimiter(unsigned linesPerWindow, Clock::duration window)
        : linesPerWindow_(linesPerWindow), window_(window) {}

    // True when a line may be printed now; `suppressed` then holds how many
    // were held back since the last one let through.
    bool admit(Clock::time_point now, std::uint64_t &suppressed);
    // Whether admit(now) would let a line through, for a caller that puts
    // its line together only then; counts nothing.
    bool wouldAdmit(Clock::time_point now) const;

    // For a caller that tells what was held back without waiting for the
    // next line: once the window they fell in has ended (at once with
    // `force`), how many lines were held back, and the line that tells it
    // opens a new window. 0 when none wait.
    std::uint64_t takeHeldBack(Clock::time_point now, bool force = false);

private:
    unsigned linesPerWindow_;
    Clock::duration window_;
    bool opened_ = false;
    Clock::time_point windowStart_{};
    unsigned linesInWindow_ = 0;
    std::uint64_t suppressed_ = 0;
};

}  // namespace halvic::vrpn
