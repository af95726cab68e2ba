// Rows of channel values from a CSV file, read one at a time so a recording
// of any size replays in constant memory. Takes the plain form (one report
// per row: v0,v1,...) and what halvic-monitor --csv writes (a header row
// "time,channel_0,..." or "time,wall_clock,channel_0,...", then per row the
// arrival time in seconds, the wall-clock time if asked for, and the values).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace halvic::server {

class ReplayFile {
public:
    // Opens `path` and reads past a UTF-8 byte-order mark and a header row
    // (the first row holding no number), which must be a recording's.
    // False with "FILE[:LINE]: reason".
    bool open(const std::string &path, std::string &error);
    // Whether the header's first column is "time": each row then starts
    // with a time that never goes back.
    bool timed() const { return timed_; }

    enum class Next { Row, End, Failed };
    // The next row; blank lines and lines starting with '#' are skipped.
    // Failed sets `error` to "FILE:LINE: reason". `time` is 0 when untimed.
    Next next(std::vector<double> &values, double &time, std::string &error);
    // Back to the first row.
    bool rewind(std::string &error);

private:
    struct Closer {
        void operator()(std::FILE *file) const { std::fclose(file); }
    };
    enum class Line { Read, End, TooLong, Failed };
    Line readLine();
    bool refill();
    bool start(std::string &error);

    std::string path_;
    std::unique_ptr<std::FILE, Closer> file_;
    // Read in blocks: a byte at a time through stdio would make a large
    // file's check take seconds.
    std::vector<char> block_;
    std::size_t blockStart_ = 0, blockEnd_ = 0;
    bool readFailed_ = false;
    std::string line_;
    std::uint64_t lineNumber_ = 0;
    bool timed_ = false;
    bool wallClock_ = false;  // a wall_clock column follows the time
    bool pendingFirst_ = false;  // line_ holds the first row, not yet handed out
    double previousTime_ = 0;
    bool havePrevious_ = false;
};

struct ReplaySummary {
    std::uint64_t rows = 0;
    bool timed = false;
    double firstTime = 0;
    double lastTime = 0;
};

// Reads the whole file once, row by row, so that every fault in it is found
// before serving starts. False with "FILE[:LINE]: reason".
bool CheckReplayFile(const std::string &path, ReplaySummary &summary, std::string &error);

}  // namespace halvic::server
