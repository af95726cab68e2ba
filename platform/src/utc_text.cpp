#include "platform/utc_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace halvic::platform {

namespace {

// Ticks of the fraction since 1970, floored.
template <typename Unit>
std::int64_t FlooredTicks(std::chrono::system_clock::time_point when) {
    return std::chrono::floor<Unit>(when.time_since_epoch()).count();
}

}  // namespace

std::size_t FormatUtcText(std::chrono::system_clock::time_point when, UtcFraction fraction,
                          char *out) noexcept {
    const bool micro = fraction == UtcFraction::Microseconds;
    const std::int64_t perSecond = micro ? 1000000 : 1000;
    const std::int64_t ticks = micro ? FlooredTicks<std::chrono::microseconds>(when)
                                     : FlooredTicks<std::chrono::milliseconds>(when);
    const std::int64_t perDay = 86400 * perSecond;
    std::int64_t days = ticks / perDay;
    std::int64_t inDay = ticks % perDay;
    if (inDay < 0) {
        inDay += perDay;
        --days;
    }
    // The civil date of a day count, by whole 400-year eras.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // from March
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const std::int64_t seconds = inDay / perSecond;
    const std::size_t length = UtcTextLength(fraction);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%0*lldZ",
                  static_cast<int>(std::clamp<std::int64_t>(year, 0, 9999)),
                  static_cast<int>(month), static_cast<int>(day),
                  static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60), static_cast<int>(fraction),
                  static_cast<long long>(inDay % perSecond));
    std::copy(text, text + length, out);
    out[length] = '\0';
    return length;
}

}  // namespace halvic::platform
