// The kinds of line and how often each may come; Diagnose and Announce.
// Where the lines go and how each is written: diagnostics_output.cpp.
#include "diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "diagnostics_output.h"
#include "printable_text.h"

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

DiagnosticLimiter &SharedLimiter() {
    static DiagnosticLimiter limiter;
    return limiter;
}

namespace {

void Emit(DiagnosticKind kind, bool limited, const char *format, va_list args) {
    // The limiter decides before anything is formatted: a caller that meets
    // the same condition on every pass (a retry loop, a flooding peer) then
    // pays for a lock and a clock read only. The lock keeps the limiter's
    // state and the single write of each line together.
    std::lock_guard<std::mutex> lock(DiagnosticsMutex());
    if (LinesGoNowhere()) return;
    unsigned suppressed = 0;
    if (limited &&
        !SharedLimiter().admit(kind, std::chrono::steady_clock::now(), suppressed)) {
        return;
    }
    char message[512];
    std::vsnprintf(message, sizeof message, format, args);
    EmitLocked(message, suppressed);
}

}  // namespace

void Diagnose(DiagnosticKind kind, const char *format, ...) {
    va_list args;
    va_start(args, format);
    Emit(kind, true, format, args);
    va_end(args);
}

void Announce(DiagnosticKind kind, const char *format, ...) {
    va_list args;
    va_start(args, format);
    Emit(kind, false, format, args);
    va_end(args);
}

void DiagnoseRefusedAddress(const char *why) {
    // One per start, like the start line it explains.
    Announce(DiagnosticKind::AddressRefused, "%s", PrintableText(why ? why : "").c_str());
}

}  // namespace halvic::vrpn
