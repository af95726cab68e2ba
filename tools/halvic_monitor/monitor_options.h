// The command line of halvic-monitor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvic::monitor {

enum class Output {
    Lines,  // one line per report: the count, then the values
    Csv,    // a header row, then the arrival time and the values
    Live,   // a view redrawn in place on a terminal
};

struct Options {
    std::string address;
    Output output = Output::Lines;
    std::optional<std::uint64_t> count;
    std::optional<double> seconds;
    bool bits = false;       // values as their bit patterns instead of numbers
    bool wallClock = false;  // --csv: a wall_clock column after the time
    bool help = false;
    bool version = false;
};

// False with one line in `error` for a missing or repeated address, an
// unknown flag, a bad value, both --csv and --live, --bits with either of
// them, or --wall-clock without --csv.
bool ParseOptions(int argc, const char *const *argv, Options &options, std::string &error);

std::string UsageText();

}  // namespace halvic::monitor
