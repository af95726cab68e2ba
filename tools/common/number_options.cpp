#include "number_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>

namespace halvic::tools {

namespace {

// Some 31 years: longer than any run, short enough for every clock.
constexpr double kMaxSeconds = 1e9;

}  // namespace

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

bool WholeNumberTooLarge(const std::string &text, std::uint64_t limit) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    std::uint64_t ignored = 0;
    return !ParseWholeNumber(text, limit, ignored);
}

bool NumberTooLarge(const std::string &text, double limit) {
    if (text.empty()) return false;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && value > limit;
}

std::string TooLargeMessage(const std::string &flag, const std::string &text,
                            const std::string &limit) {
    return flag + " is too large, got '" + text + "' (at most " + limit + ")";
}

bool ParseCountOption(const std::string &value, std::optional<std::uint64_t> &count,
                      std::string &error) {
    std::uint64_t n = 0;
    if (WholeNumberTooLarge(value, UINT64_MAX)) {
        error = TooLargeMessage("--count", value, std::to_string(UINT64_MAX));
        return false;
    }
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
    if (NumberTooLarge(value, kMaxSeconds)) {
        error = TooLargeMessage("--seconds", value, "1000000000");
        return false;
    }
    if (!ParsePositiveNumber(value, kMaxSeconds, s)) {
        error = "--seconds must be a number above 0, got '" + value + "'";
        return false;
    }
    seconds = s;
    return true;
}

}  // namespace halvic::tools
