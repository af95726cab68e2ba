// Wall-clock times for a recording, as ISO 8601 in UTC with microseconds
// (2026-12-19T01:02:03.123456Z): sortable, unambiguous, read by spreadsheets
// and pandas alike, and the same whatever the machine's time zone
// (platform/utc_text.h, which the library's stamps use too).
#pragma once

#include <chrono>
#include <string>

namespace halvic::monitor {

void AppendUtcTime(std::string &out, std::chrono::system_clock::time_point when);

}  // namespace halvic::monitor
