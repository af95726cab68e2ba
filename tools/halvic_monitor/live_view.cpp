#include "live_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "value_text.h"

namespace halvic::monitor {

const char *const LiveView::kEnter = "\x1b[?1049h\x1b[?25l";
const char *const LiveView::kLeave = "\x1b[?25h\x1b[?1049l";

namespace {

// Lines above the channel rows: title, state, rate.
constexpr int kHeadLines = 3;

void EndLine(std::string &out) { out += "\x1b[K\r\n"; }

// Cut to the terminal's width, so no line wraps and moves the rest down.
void Fit(std::string &line, int columns) {
    if (columns > 0 && line.size() > static_cast<std::size_t>(columns))
        line.resize(static_cast<std::size_t>(columns));
}

}  // namespace

void LiveView::onReport(int count, const double *values) {
    ++reports_;
    channels_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Channel &channel = channels_[static_cast<std::size_t>(i)];
        const double value = values[i];
        channel.value = value;
        if (!std::isfinite(value)) continue;
        if (!channel.seenFinite) {
            channel.low = channel.high = value;
            channel.seenFinite = true;
        }
        channel.low = std::min(channel.low, value);
        channel.high = std::max(channel.high, value);
    }
}

std::string LiveView::frame(const std::string &state, TerminalSize size, Clock::time_point now) {
    samples_.emplace_back(now, reports_);
    while (samples_.size() > 2 && now - samples_[1].first >= std::chrono::seconds(1))
        samples_.pop_front();
    const double span = std::chrono::duration<double>(now - samples_.front().first).count();
    const double rate =
        span > 0 ? static_cast<double>(reports_ - samples_.front().second) / span : 0;

    std::string out = "\x1b[H";
    std::string line = "halvic-monitor  " + address_;
    Fit(line, size.columns);
    out += line;
    EndLine(out);
    line = state;
    Fit(line, size.columns);
    out += line;
    EndLine(out);
    char text[96];
    std::snprintf(text, sizeof text, "%.0f reports/s, %llu in all, %zu channel%s", rate,
                  static_cast<unsigned long long>(reports_), channels_.size(),
                  channels_.size() == 1 ? "" : "s");
    line = text;
    Fit(line, size.columns);
    out += line;
    EndLine(out);

    // One row spare: a line break on the bottom row would scroll the screen.
    const int room = std::max(1, size.rows - kHeadLines - 1);
    const std::size_t shown =
        channels_.size() <= static_cast<std::size_t>(room)
            ? channels_.size()
            : static_cast<std::size_t>(room - 1);  // the last line says what is left out
    constexpr int kValueWidth = 24;
    const int barWidth = std::max(0, size.columns - (4 + 1 + kValueWidth + 1 + 2));
    for (std::size_t i = 0; i < shown; ++i) {
        const Channel &channel = channels_[i];
        std::snprintf(text, sizeof text, "%3zu ", i);
        line = text;
        std::string value;
        AppendValue(value, channel.value);
        value.resize(std::max<std::size_t>(value.size(), kValueWidth), ' ');
        line += value;
        line += " [";
        int filled = 0;
        if (std::isfinite(channel.value) && channel.high > channel.low) {
            filled = static_cast<int>(std::lround((channel.value - channel.low) /
                                                  (channel.high - channel.low) * barWidth));
        }
        line.append(static_cast<std::size_t>(filled), '#');
        line.append(static_cast<std::size_t>(barWidth - filled), ' ');
        line += "]";
        Fit(line, size.columns);
        out += line;
        EndLine(out);
    }
    if (shown < channels_.size()) {
        line = "... " + std::to_string(channels_.size() - shown) + " more channels (a taller "
                                                                   "terminal shows them)";
        Fit(line, size.columns);
        out += line;
        out += "\x1b[K";
    }
    out += "\x1b[J";
    return out;
}

}  // namespace halvic::monitor
