// The UTC text of known instants, both fractions: each field its own (a
// minute that showed the seconds, a day off at a leap year or a century, a
// time before 1970 rounded the wrong way would each show here).
#include "platform/utc_text.h"

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace halvic::platform {
namespace {

struct Instant {
    std::int64_t microseconds;  // since 1970-01-01T00:00:00Z
    const char *milliseconds;
    const char *micro;
};

TEST(UtcText, KnownInstants) {
    const Instant instants[] = {
        {0, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00.000000Z"},
        {951827696789012, "2000-02-29T12:34:56.789Z", "2000-02-29T12:34:56.789012Z"},
        {4107542400000000, "2100-03-01T00:00:00.000Z", "2100-03-01T00:00:00.000000Z"},
        // The last moment of a year, and of 1969: before 1970 is earlier,
        // never rounded up to the next second.
        {946684799999999, "1999-12-31T23:59:59.999Z", "1999-12-31T23:59:59.999999Z"},
        {-1, "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999999Z"},
        {-2208988800000000, "1900-01-01T00:00:00.000Z", "1900-01-01T00:00:00.000000Z"},
        {1766105545123456, "2025-12-19T00:52:25.123Z", "2025-12-19T00:52:25.123456Z"},
        {1766108057654321, "2025-12-19T01:34:17.654Z", "2025-12-19T01:34:17.654321Z"},
    };
    for (const Instant &instant : instants) {
        SCOPED_TRACE(instant.micro);
        const std::chrono::system_clock::time_point when{
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::microseconds(instant.microseconds))};
        char milli[UtcTextLength(UtcFraction::Milliseconds) + 1];
        EXPECT_EQ(FormatUtcText(when, UtcFraction::Milliseconds, milli),
                  UtcTextLength(UtcFraction::Milliseconds));
        EXPECT_EQ(std::string(milli), instant.milliseconds);
        char micro[UtcTextLength(UtcFraction::Microseconds) + 1];
        EXPECT_EQ(FormatUtcText(when, UtcFraction::Microseconds, micro),
                  UtcTextLength(UtcFraction::Microseconds));
        EXPECT_EQ(std::string(micro), instant.micro);
    }
}

}  // namespace
}  // namespace halvic::platform
