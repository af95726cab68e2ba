#include "utc_time.h"

#include <cstdint>
#include <cstdio>

namespace halvic::monitor {

void AppendUtcTime(std::string &out, std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const std::int64_t micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    std::int64_t days = micros / 86400000000;
    std::int64_t inDay = micros % 86400000000;
    if (inDay < 0) {
        inDay += 86400000000;
        --days;
    }
    // The proleptic Gregorian date of a day count, by whole 400-year eras
    // (no gmtime: its thread-safe form differs between systems).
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
    char text[48];
    const int length = std::snprintf(
        text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%06lldZ",
        static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
        static_cast<long long>(inDay / 3600000000), static_cast<long long>(inDay / 60000000 % 60),
        static_cast<long long>(inDay / 1000000 % 60), static_cast<long long>(inDay % 1000000));
    out.append(text, static_cast<std::size_t>(length));
}

}  // namespace halvic::monitor
