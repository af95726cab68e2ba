#include "reports/replay_file.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "blank_text.h"
#include "reports/values.h"

namespace halvic::server {

namespace {

// 128 values of 25 characters and their commas fit many times over; a
// longer line is no row of ours (and must not be held in memory whole).
constexpr std::size_t kMaxLine = 64 * 1024;

bool IsNumber(std::string_view field) {
    double value = 0;
    std::string ignored;
    return ParseValue(field, value, ignored);
}

// A header names its columns: not one of its fields is a number. A row with
// a typo in one field is still a row (and refused), never skipped.
bool IsHeader(std::string_view line) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        if (IsNumber(line.substr(start, comma == std::string_view::npos ? comma : comma - start)))
            return false;
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

bool SameWord(std::string_view field, std::string_view word) {
    if (field.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = field[i] >= 'A' && field[i] <= 'Z' ? static_cast<char>(field[i] | 0x20)
                                                          : field[i];
        if (c != word[i]) return false;
    }
    return true;
}

// What halvic-monitor --csv writes: time[,wall_clock],channel_0,channel_1,...
// (a header without the time column, channel_0,..., is an untimed file). Any
// other header is refused: a column the file adds in front, as pandas' index,
// would shift every channel.
bool ReadHeader(std::string_view line, bool &timed, bool &wallClock, std::string &reason) {
    timed = wallClock = false;
    std::size_t column = 0, channel = 0, start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        const std::string_view field = Trim(
            line.substr(start, comma == std::string_view::npos ? comma : comma - start));
        ++column;
        std::string expected = "channel_" + std::to_string(channel);
        bool ok = SameWord(field, expected);
        if (column == 1 && SameWord(field, "time")) {
            ok = timed = true;
        } else if (column == 2 && timed && SameWord(field, "wall_clock")) {
            ok = wallClock = true;
        } else if (ok) {
            ++channel;
        }
        if (!ok) {
            reason = "the header is not a recording's (time,channel_0,channel_1,...): column " +
                     std::to_string(column) + " is " +
                     (field.empty() ? std::string("empty") : "'" + std::string(field) + "'") +
                     ", where " + (column == 1 ? "time or " : "") + expected + " belongs";
            if (column == 1 && field.empty())
                reason += " (an index column, as pandas writes without index=False?)";
            return false;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (channel == 0) {
        reason = "the header names no channel_0";
        return false;
    }
    return true;
}

}  // namespace

bool ReplayFile::open(const std::string &path, std::string &error) {
    path_ = path;
    // The file is read through once before serving and again at each pass;
    // a FIFO or a pipe gives its rows once, and opening one would wait for a
    // writer without a word.
    std::error_code ignored;
    const auto status = std::filesystem::status(path, ignored);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        error = path + ": not a regular file (a replay is read more than once, which a pipe "
                       "or FIFO cannot be; save it to a file first)";
        return false;
    }
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) {
        error = path + ": cannot open file (" + std::strerror(errno) + ")";
        return false;
    }
    return start(error);
}

bool ReplayFile::rewind(std::string &error) {
    if (!file_ || std::fseek(file_.get(), 0, SEEK_SET) != 0) {
        error = path_ + ": cannot go back to the start";
        return false;
    }
    std::clearerr(file_.get());
    return start(error);
}

bool ReplayFile::start(std::string &error) {
    lineNumber_ = 0;
    timed_ = false;
    wallClock_ = false;
    pendingFirst_ = false;
    havePrevious_ = false;
    blockStart_ = blockEnd_ = 0;
    readFailed_ = false;
    // A byte-order mark, as spreadsheet programs write one.
    refill();
    static const char kBom[] = "\xEF\xBB\xBF";
    if (blockEnd_ >= 3 && std::memcmp(block_.data(), kBom, 3) == 0) blockStart_ = 3;
    // The first line with content decides: header or first row.
    for (;;) {
        const Line got = readLine();
        if (got == Line::End) return true;  // no rows; next() says End
        if (got != Line::Read) {
            error = path_ + ":" + std::to_string(lineNumber_) +
                    (got == Line::TooLong ? ": line longer than " + std::to_string(kMaxLine) +
                                                " bytes"
                                          : ": read error");
            return false;
        }
        const std::string_view content = Trim(line_);
        if (content.empty() || content.front() == '#') continue;
        if (IsHeader(content)) {
            std::string reason;
            if (!ReadHeader(content, timed_, wallClock_, reason)) {
                error = path_ + ":" + std::to_string(lineNumber_) + ": " + reason;
                return false;
            }
        } else {
            pendingFirst_ = true;
        }
        return true;
    }
}

bool ReplayFile::refill() {
    if (block_.empty()) block_.resize(64 * 1024);
    blockStart_ = 0;
    blockEnd_ = std::fread(block_.data(), 1, block_.size(), file_.get());
    if (blockEnd_ == 0 && std::ferror(file_.get())) readFailed_ = true;
    return blockEnd_ > 0;
}

ReplayFile::Line ReplayFile::readLine() {
    line_.clear();
    for (;;) {
        if (blockStart_ == blockEnd_ && !refill()) {
            if (readFailed_) return Line::Failed;
            if (line_.empty()) return Line::End;
            ++lineNumber_;  // a last line without its newline
            return Line::Read;
        }
        const char *from = block_.data() + blockStart_;
        const std::size_t available = blockEnd_ - blockStart_;
        const void *newline = std::memchr(from, '\n', available);
        const std::size_t take =
            newline ? static_cast<std::size_t>(static_cast<const char *>(newline) - from)
                    : available;
        if (line_.size() + take > kMaxLine) {
            ++lineNumber_;
            return Line::TooLong;
        }
        line_.append(from, take);
        blockStart_ += take;
        if (newline) {
            ++blockStart_;
            ++lineNumber_;
            return Line::Read;
        }
    }
}

ReplayFile::Next ReplayFile::next(std::vector<double> &values, double &time,
                                  std::string &error) {
    const auto fail = [&](const std::string &reason) {
        error = path_ + ":" + std::to_string(lineNumber_) + ": " + reason;
        return Next::Failed;
    };
    for (;;) {
        if (pendingFirst_) {
            pendingFirst_ = false;
        } else {
            switch (readLine()) {
            case Line::Read: break;
            case Line::End: return Next::End;
            case Line::TooLong:
                return fail("line longer than " + std::to_string(kMaxLine) + " bytes");
            case Line::Failed: error = path_ + ": read error"; return Next::Failed;
            }
        }
        std::string_view content = Trim(line_);
        if (content.empty() || content.front() == '#') continue;
        time = 0;
        std::string reason;
        if (timed_) {
            const std::size_t comma = content.find(',');
            if (comma == std::string_view::npos) return fail("a time but no values");
            // No allocation per row: a large file is read through in constant
            // memory even where freed memory is held back (sanitizers).
            if (!ParseValue(content.substr(0, comma), time, reason)) return fail("time: " + reason);
            if (!std::isfinite(time)) return fail("time must be a finite number of seconds");
            if (havePrevious_ && time < previousTime_)
                return fail("time goes back (" + std::string(Trim(content.substr(0, comma))) +
                            " after a later one)");
            previousTime_ = time;
            havePrevious_ = true;
            content.remove_prefix(comma + 1);
            if (wallClock_) {
                // The wall-clock time is for people; the pace comes from `time`.
                const std::size_t next = content.find(',');
                if (next == std::string_view::npos || Trim(content.substr(0, next)).empty())
                    return fail("a time but no wall-clock time and values");
                content.remove_prefix(next + 1);
            }
        }
        if (!ParseValueList(content, values, reason)) return fail(reason);
        return Next::Row;
    }
}

bool CheckReplayFile(const std::string &path, ReplaySummary &summary, std::string &error) {
    summary = ReplaySummary{};
    ReplayFile file;
    if (!file.open(path, error)) return false;
    summary.timed = file.timed();
    std::vector<double> values;
    double time = 0;
    for (;;) {
        switch (file.next(values, time, error)) {
        case ReplayFile::Next::Failed: return false;
        case ReplayFile::Next::End:
            if (summary.rows == 0) {
                error = path + ": no rows of values";
                return false;
            }
            return true;
        case ReplayFile::Next::Row:
            if (summary.rows == 0) summary.firstTime = time;
            summary.lastTime = time;
            ++summary.rows;
            break;
        }
    }
}

}  // namespace halvic::server
