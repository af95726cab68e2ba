// The command line of halvic-server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reports/replay_file.h"
#include "reports/report_mode.h"
#include "reports/report_source.h"

namespace halvic::server {

struct Options {
    std::string name = "iOS0";
    std::uint16_t port = 3883;  // 0: any free port
    std::string bind = "127.0.0.1";
    double rate = 1000;  // reports per second
    bool rateGiven = false;
    std::optional<std::uint64_t> count;
    std::optional<double> seconds;
    Mode mode = Mode::Constant;
    std::vector<double> constant;               // --constant
    std::string replayPath;                     // --replay
    ReplaySummary replay;                       // what the check of the file found
    bool waitClient = false;                    // --wait-client
    bool tcpOnly = false;                       // --tcp-only
    bool help = false;
    bool version = false;
};

// Parses argv (argv[0] is skipped). Returns false with one line in `error`
// for an unknown flag, a missing or bad value, no mode or two modes. A
// --replay file is read through here once so that its faults are usage
// errors too.
bool ParseOptions(int argc, const char *const *argv, Options &options, std::string &error);

// What report production needs of the options.
ReportSettings ReportSettingsOf(const Options &options);

// The --help text.
std::string UsageText();

}  // namespace halvic::server
