// A system clock reading as ISO 8601 text in UTC (2026-12-19T01:02:03.123Z):
// sortable, unambiguous, and the same whatever the machine's time zone. The
// library stamps its lines with it and halvic-monitor its recordings. No
// gmtime: its thread-safe form differs between systems, and the C
// library's time zone state is not needed.
#pragma once

#include <chrono>
#include <cstddef>

namespace halvic::platform {

// Digits after the seconds: milliseconds or microseconds.
enum class UtcFraction { Milliseconds = 3, Microseconds = 6 };

// "YYYY-MM-DDThh:mm:ss.fffZ" (or six fraction digits): always this long.
constexpr std::size_t UtcTextLength(UtcFraction fraction) {
    return 21 + static_cast<std::size_t>(fraction);
}

// Writes the text of `when` and a terminating NUL into `out`, which holds
// at least UtcTextLength(fraction) + 1 characters, and returns its length.
// The proleptic Gregorian calendar, truncated to the fraction (towards the
// past before 1970 as after it); years outside 0000 to 9999 are held to
// them, so that the text keeps its length.
std::size_t FormatUtcText(std::chrono::system_clock::time_point when, UtcFraction fraction,
                          char *out) noexcept;

}  // namespace halvic::platform
