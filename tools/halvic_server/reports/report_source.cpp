/*
 * Produces the values of each report in one of four ways: fixed, computed from the report index
 * and rate, counted up, or read from a file. A replay stays one row ahead: open() fetches the
 * first row, and next() then hands out the held row and fetches its successor, so the gap to it is
 * known early. open() must therefore succeed before next() is called on a replay.
 */
#include "reports/report_source.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace halvic::server {

namespace {

// Also shapes Angle(): with the period of 8 s and reach of 90, axis 0 is at 0 for t = 0, at 90 for
// t = 2 and at -90 for t = 6.
constexpr double kPi = 3.14159265358979323846;
constexpr int kMotionChannels = 7;
constexpr int kSequenceChannels = 7;

// The button pattern: mostly released, now and then one of three buttons.
constexpr double kButtonPattern[] = {0, 1, 0, 0, 2, 0, 3, 0};
constexpr double kButtonStepSeconds = 1.5;

constexpr double kMinWrapInterval = 0.001;

double Angle(int axis, double t) {
    // Three sweeps of different reach and period, so the axes are told apart.
    static constexpr double kAmplitude[] = {90, 45, 30};
    static constexpr double kPeriod[] = {8, 5, 3};
    return kAmplitude[axis] * std::sin(2 * kPi * t / kPeriod[axis]);
}

}  // namespace

ReportSource::ReportSource(ReportSettings settings)
    : mode_(settings.mode), rate_(settings.rate), replayPath_(std::move(settings.replayPath)) {
    if (mode_ == Mode::Constant) values_ = std::move(settings.values);
    if (mode_ == Mode::Motion) {
        for (int axis = 0; axis < 3; ++axis) previousAngles_[axis] = Angle(axis, 0);
    }
    if (mode_ == Mode::Replay && settings.recordedTimes) {
        recordedPace_ = true;
        // Five rows from 0 s to 2 s give 2 / 4 = 0.5 s. A single row has no interval to average,
        // so 1 / rate_ stands in and avoids dividing by zero.
        const ReplaySummary &file = *settings.recordedTimes;
        // From the last row to the first again: the file's mean interval, but
        // never so short that a file of equal times becomes a flood.
        const double mean = file.rows > 1 ? (file.lastTime - file.firstTime) /
                                                static_cast<double>(file.rows - 1)
                                          : 1.0 / rate_;
        wrapInterval_ = std::max(mean, kMinWrapInterval);
    }
}

bool ReportSource::open(std::string &error) {
    if (mode_ != Mode::Replay) return true;
    if (!file_.open(replayPath_, error)) return false;
    const auto got = file_.next(ahead_, aheadTime_, error);
    if (got == ReplayFile::Next::End) error = replayPath_ + ": no rows of values";
    return got == ReplayFile::Next::Row;
}

// Fetches the row after the current one. At the end of the file it rewinds and uses wrapInterval_,
// because the first row's time minus the last one's would run backwards. A failure is only stored
// here: the row already in values_ still goes out, and the following next() reports the error.
void ReportSource::readAhead(double currentTime) {
    passStart_ = false;
    auto got = file_.next(ahead_, aheadTime_, aheadError_);
    if (got == ReplayFile::Next::Row) {
        interval_ = aheadTime_ - currentTime;
        return;
    }
    if (got == ReplayFile::Next::End) {
        if (!file_.rewind(aheadError_)) {
            aheadFailed_ = true;
            return;
        }
        got = file_.next(ahead_, aheadTime_, aheadError_);
        if (got == ReplayFile::Next::End) aheadError_ = replayPath_ + ": no rows of values";
        passStart_ = true;
        interval_ = wrapInterval_;
    }
    aheadFailed_ = got != ReplayFile::Next::Row;
}

bool ReportSource::next(std::string &error) {
    const std::uint64_t k = index_++;
    switch (mode_) {
    case Mode::Constant:
        break;
    case Mode::Motion:
        motion(static_cast<double>(k) / rate_);
        break;
    case Mode::Sequence: {
        values_.resize(kSequenceChannels);
        // Report 0 holds 1, 1.125, up to 1.75. Eighths are exact in binary, so they add no
        // rounding of their own.
        const double count = static_cast<double>(k + 1);
        for (int channel = 0; channel < kSequenceChannels; ++channel)
            values_[static_cast<std::size_t>(channel)] = count + channel / 8.0;
        break;
    }
    case Mode::Replay: {
        if (aheadFailed_) {
            error = aheadError_;
            return false;
        }
        values_.swap(ahead_);
        // The argument is copied before file_.next() overwrites aheadTime_, so readAhead() still
        // sees the time of the row just swapped in.
        readAhead(aheadTime_);
        break;
    }
    }
    return true;
}

void ReportSource::motion(double t) {
    values_.resize(kMotionChannels);
    // At t = 6 the step is 4, which gives button value 2; the eight steps repeat after 12 s.
    const auto step = static_cast<std::uint64_t>(t / kButtonStepSeconds);
    values_[0] = kButtonPattern[step % (sizeof kButtonPattern / sizeof kButtonPattern[0])];
    for (int axis = 0; axis < 3; ++axis) {
        const double angle = Angle(axis, t);
        values_[static_cast<std::size_t>(1 + axis)] = angle;
        values_[static_cast<std::size_t>(4 + axis)] = angle - previousAngles_[axis];
        previousAngles_[axis] = angle;
    }
}

}  // namespace halvic::server
