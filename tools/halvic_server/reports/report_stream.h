// The reports the poll loop sends: each one's values (ReportSource) and
// when it is due (ReportSchedule), kept in step, so that the loop only asks
// whether one is due and takes it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "reports/report_schedule.h"
#include "reports/report_source.h"

namespace halvic::server {

class ReportStream {
public:
    using Clock = ReportSchedule::Clock;

    explicit ReportStream(ReportSettings settings);

    // Opens the replay file, if any. False with the reason.
    bool open(std::string &error);

    // The first report is due at `now` (the start, or a --wait-client pass
    // beginning on a client's arrival).
    void restart(Clock::time_point now);
    // After a stall the missed reports are skipped, not sent in a burst.
    void skipMissed(Clock::time_point now) { schedule_.skipMissed(now); }
    bool isDue(Clock::time_point now) const { return schedule_.isDue(now); }
    // How long the loop may wait from `now` for the next report.
    std::chrono::microseconds waitFrom(Clock::time_point now,
                                       std::chrono::microseconds most) const {
        return schedule_.waitFrom(now, most);
    }

    // Takes the report due: its values, and the next one's time. False with
    // the reason when a replay file fails part-way.
    bool take(std::string &error);
    const std::vector<double> &values() const { return source_.values(); }
    // The next report begins a pass over the replay file.
    bool atPassStart() const { return source_.atPassStart(); }

private:
    void sayWhenNoneDue();

    ReportSource source_;
    ReportSchedule schedule_;
    double rate_;
    bool toldNoneDue_ = false;
};

}  // namespace halvic::server
