// The values of each report, per mode. Report k (from 0) depends only on k
// and the rate, so runs are reproducible; a replay follows its file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reports/replay_file.h"
#include "reports/report_mode.h"

namespace halvic::server {

// What report production is handed of the command line.
struct ReportSettings {
    Mode mode = Mode::Constant;
    double rate = 1000;           // reports a second
    std::vector<double> values;   // --constant
    std::string replayPath;       // --replay
    // A replay that keeps its file's own times (a timed file and no
    // --rate): the file as it was checked.
    std::optional<ReplaySummary> recordedTimes;
};

class ReportSource {
public:
    explicit ReportSource(ReportSettings settings);

    // Opens the replay file (nothing to do in other modes). False with the
    // reason when it cannot be read now.
    bool open(std::string &error);

    // Moves on to the next report's values. False with the reason when a
    // replay file fails part-way (it changed since it was checked).
    bool next(std::string &error);
    const std::vector<double> &values() const { return values_; }

    // Replaying times from the file (no --rate given): the next report is
    // due recordedInterval() seconds after the current one.
    bool recordedPace() const { return recordedPace_; }
    double recordedInterval() const { return interval_; }
    // The next report begins a pass over the replay file.
    bool atPassStart() const { return passStart_; }

private:
    void motion(double t);
    void readAhead(double currentTime);

    Mode mode_;
    double rate_;
    std::uint64_t index_ = 0;
    std::vector<double> values_;
    double previousAngles_[3] = {0, 0, 0};

    // Replay: one row read ahead, so its time is known before it is due.
    std::string replayPath_;
    ReplayFile file_;
    bool recordedPace_ = false;
    double wrapInterval_ = 0;
    std::vector<double> ahead_;
    double aheadTime_ = 0;
    bool aheadFailed_ = false;
    std::string aheadError_;
    double interval_ = 0;
    bool passStart_ = true;
};

}  // namespace halvic::server
