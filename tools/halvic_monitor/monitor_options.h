// The command line of halvic-monitor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvic::monitor {

struct Options {
    std::string address;
    std::optional<std::uint64_t> count;
    std::optional<double> seconds;
    bool bits = false;  // values as their bit patterns instead of numbers
    bool help = false;
};

// False with one line in `error` for a missing or repeated address, an
// unknown flag or a bad value.
bool ParseOptions(int argc, const char *const *argv, Options &options, std::string &error);

std::string UsageText();

}  // namespace halvic::monitor
