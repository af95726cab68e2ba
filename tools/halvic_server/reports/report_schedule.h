// When the next report is due. Reports fall at base + k / rate, or at the
// replay file's recorded offsets since base, so the average pace is exact
// and rounding never adds up. Offsets are seconds in a double until they
// become a time point, and are clamped first: a report months away is due
// months from now, one a century or more away is never due (a time point
// that far off would overflow the clock's count).
#pragma once

#include <chrono>
#include <cstdint>

namespace halvic::server {

class ReportSchedule {
public:
    using Clock = std::chrono::steady_clock;

    // Offsets at or beyond this are "never".
    static constexpr double kNeverSeconds = 100 * 365.25 * 86400;
    // After a stall longer than this (the process was stopped, the machine
    // slept) the missed reports are skipped instead of sent in one burst.
    static constexpr std::chrono::milliseconds kMaxLag{500};
    // Replay rows keep their recorded intervals, but never come faster than
    // the highest --rate (100,000 a second), however close their times: at
    // most kMaxBurst rows fall in a burst window of kBurstWindow from its
    // first row, and the row after them starts the next window when that
    // one ends. Rows of one recorded time are thus due together, up to
    // kMaxBurst of them.
    static constexpr int kMaxBurst = 100;
    static constexpr double kBurstWindow = 0.001;

    // The next report is due at `now`, and offsets count from there.
    void restart(Clock::time_point now);

    // The report due has gone out; the next comes one tick later at `rate`
    // reports a second.
    void advanceTick(double rate);
    // The report due has gone out; the next comes `seconds` later (a
    // recorded interval; 0 for rows of equal times; not finite: never).
    void advanceBy(double seconds);
    // As advanceBy, for a replay row `seconds` after the previous one, held
    // to at most kMaxBurst rows a kBurstWindow.
    void advanceRecorded(double seconds);
    // Starts again at `now` when the next report is more than kMaxLag late.
    void skipMissed(Clock::time_point now);

    bool never() const { return never_; }
    // Never due once never() is true.
    bool isDue(Clock::time_point now) const { return !never_ && now >= due_; }
    // How long from `now` until the next report, at most `most`: 0 when one
    // is due, `most` when none ever is.
    std::chrono::microseconds waitFrom(Clock::time_point now,
                                       std::chrono::microseconds most) const;
    // How late the next report already is at `now` (zero when not due).
    Clock::duration lateBy(Clock::time_point now) const;

private:
    void place();

    Clock::time_point base_{};
    std::uint64_t ticks_ = 0;
    double offset_ = 0;  // seconds from base_ to the next report
    Clock::time_point due_{};
    bool never_ = false;
    // The burst window: where it began (seconds from base_) and the rows in
    // it, the report due included.
    double burstStart_ = 0;
    int burstRows_ = 1;
};

}  // namespace halvic::server
