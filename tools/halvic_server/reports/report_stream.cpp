/*
 * Joins the values of each report to its due time. Taking a report moves both on together, by the
 * file's interval or by one tick of the rate, and a notice is given once if no further report can
 * come due.
 */
#include "reports/report_stream.h"


#include "server_diagnostics.h"

namespace halvic::server {

ReportStream::ReportStream(ReportSettings settings)
    : source_(settings), rate_(settings.rate) {}

bool ReportStream::open(std::string &error) { return source_.open(error); }

void ReportStream::restart(Clock::time_point now) {
    schedule_.restart(now);
    // A rate so low that not even the first interval fits in the clock.
    if (!source_.recordedPace() && !(1 / rate_ < ReportSchedule::kNeverSeconds))
        sayWhenNoneDue();
}

bool ReportStream::take(std::string &error) {
    // Must come before the schedule moves: for a replay, this call sets the recordedInterval()
    // used below. On failure the schedule stays as it was.
    if (!source_.next(error)) return false;
    if (source_.recordedPace()) {
        schedule_.advanceRecorded(source_.recordedInterval());
    } else {
        schedule_.advanceTick(rate_);
    }
    if (schedule_.never()) sayWhenNoneDue();
    return true;
}

void ReportStream::sayWhenNoneDue() {
    if (toldNoneDue_) return;
    toldNoneDue_ = true;
    const char *what = source_.recordedPace()
                           ? "--replay: the next row's time lies a century or more ahead"
                           : "--rate: one report a century or more apart";
    Diagnose(std::string(what) +
             "; no more reports will be sent (clients still get the current values)");
}

}  // namespace halvic::server
