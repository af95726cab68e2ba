#include "diagnostics.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/standard_error.h"

namespace halvic::vrpn {

namespace {

// One limiter per kind, each letting one line through per interval.
template <std::size_t... Kind>
std::array<LineLimiter, sizeof...(Kind)> OneLinePerInterval(std::index_sequence<Kind...>) {
    return {((void)Kind, LineLimiter(1, DiagnosticLimiter::kInterval))...};
}

}  // namespace

DiagnosticLimiter::DiagnosticLimiter()
    : kinds_(OneLinePerInterval(std::make_index_sequence<kKinds>{})) {}

bool DiagnosticLimiter::admit(DiagnosticKind kind, std::chrono::steady_clock::time_point now,
                              unsigned &suppressed) {
    std::uint64_t held = 0;
    if (!kinds_[static_cast<std::size_t>(kind)].admit(now, held)) return false;
    suppressed = static_cast<unsigned>(held);
    return true;
}

namespace {

std::mutex &DiagnosticsMutex() {
    static std::mutex mutex;
    return mutex;
}

DiagnosticLimiter &SharedLimiter() {
    static DiagnosticLimiter limiter;
    return limiter;
}

}  // namespace

void Diagnose(DiagnosticKind kind, const char *format, ...) {
    // The limiter decides before anything is formatted: a caller that meets
    // the same condition on every pass (a retry loop, a flooding peer) then
    // pays for a lock and a clock read only. The lock keeps the limiter's
    // state and the single write of each line together.
    std::lock_guard<std::mutex> lock(DiagnosticsMutex());
    unsigned suppressed = 0;
    if (!SharedLimiter().admit(kind, std::chrono::steady_clock::now(), suppressed)) {
        return;
    }
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);

    // Lines that standard error would not take at once are dropped, never
    // waited for (the caller is usually the polling thread); the next line
    // that gets through says how many.
    static unsigned dropped = 0;
    char counts[160] = "";
    if (suppressed > 0 && dropped > 0) {
        std::snprintf(counts, sizeof counts,
                      " (%u similar message%s suppressed; %u earlier line%s dropped, standard "
                      "error was full)",
                      suppressed, suppressed == 1 ? "" : "s", dropped, dropped == 1 ? "" : "s");
    } else if (suppressed > 0) {
        std::snprintf(counts, sizeof counts, " (%u similar message%s suppressed)", suppressed,
                      suppressed == 1 ? "" : "s");
    } else if (dropped > 0) {
        std::snprintf(counts, sizeof counts,
                      " (%u earlier line%s dropped, standard error was full)", dropped,
                      dropped == 1 ? "" : "s");
    }
    char line[700];
    const int length = std::snprintf(line, sizeof line, "vrpn: %s%s\n", message, counts);
    if (length <= 0) return;
    const std::size_t size = std::min(static_cast<std::size_t>(length), sizeof line - 1);
    if (platform::WriteStandardErrorNow(line, size)) {
        dropped = 0;
    } else {
        ++dropped;
    }
}

}  // namespace halvic::vrpn
