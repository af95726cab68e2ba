#include "diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace halvic::vrpn {

bool DiagnosticLimiter::admit(DiagnosticKind kind, std::chrono::steady_clock::time_point now,
                              unsigned &suppressed) {
    State &state = states_[static_cast<std::size_t>(kind)];
    if (state.printedOnce && now - state.lastPrinted < kInterval) {
        ++state.suppressed;
        return false;
    }
    suppressed = state.suppressed;
    state.suppressed = 0;
    state.printedOnce = true;
    state.lastPrinted = now;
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

    char line[600];
    if (suppressed > 0) {
        std::snprintf(line, sizeof line, "vrpn: %s (%u similar message%s suppressed)\n", message,
                      suppressed, suppressed == 1 ? "" : "s");
    } else {
        std::snprintf(line, sizeof line, "vrpn: %s\n", message);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
}

}  // namespace halvic::vrpn
