#include "utc_time.h"

#include "platform/utc_text.h"

namespace halvic::monitor {

void AppendUtcTime(std::string &out, std::chrono::system_clock::time_point when) {
    constexpr auto kFraction = platform::UtcFraction::Microseconds;
    char text[platform::UtcTextLength(kFraction) + 1];
    out.append(text, platform::FormatUtcText(when, kFraction, text));
}

}  // namespace halvic::monitor
