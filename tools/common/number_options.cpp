#include "number_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace halvic::tools {

bool ParseWholeNumber(const std::string &text, std::uint64_t limit, std::uint64_t &out) {
    // 20 digits hold every 64-bit value; longer is out of range anyway.
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value > limit) return false;
    out = value;
    return true;
}

bool ParsePositiveNumber(const std::string &text, double limit, double &out) {
    if (text.empty()) return false;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0 ||
        value > limit)
        return false;
    out = value;
    return true;
}

bool ParseCountOption(const std::string &value, std::optional<std::uint64_t> &count,
                      std::string &error) {
    std::uint64_t n = 0;
    if (!ParseWholeNumber(value, UINT64_MAX, n) || n == 0) {
        error = "--count must be a whole number above 0, got '" + value + "'";
        return false;
    }
    count = n;
    return true;
}

bool ParseSecondsOption(const std::string &value, std::optional<double> &seconds,
                        std::string &error) {
    double s = 0;
    if (!ParsePositiveNumber(value, 1e9, s)) {
        error = "--seconds must be a number above 0, got '" + value + "'";
        return false;
    }
    seconds = s;
    return true;
}

}  // namespace halvic::tools
