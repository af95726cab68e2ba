// One line per event on standard error, prefixed "vrpn: ", rate-limited per
// kind so that a retry loop or a hostile peer cannot flood the terminal.
// Standard output is never touched: it belongs to the programs using us.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

#include "line_limiter.h"

namespace halvic::vrpn {

enum class DiagnosticKind : unsigned {
    AddressUnresolvable,
    ConnectFailed,
    Connected,
    ConnectionLost,
    ProtocolError,
    HandshakeTimeout,
    PongTimeout,
    DeviceUnanswered,   // pings never answered, device not offered
    DeviceUnserviced,   // pings never answered, device offered
    CookieNote,
    MissingChannel,
    HandlerMisuse,
    Count_,
};

// Decides which lines of one kind get through: the first at once, then at
// most one per interval, each admitted line carrying the number of lines of
// that kind suppressed since the previous one. Time is an argument so the
// policy can be tested without waiting.
class DiagnosticLimiter {
public:
    static constexpr std::chrono::seconds kInterval{10};

    DiagnosticLimiter();

    // True when a line of `kind` may be printed now; `suppressed` then holds
    // how many were swallowed since the last printed one.
    bool admit(DiagnosticKind kind, std::chrono::steady_clock::time_point now,
               unsigned &suppressed);

private:
    static constexpr std::size_t kKinds = static_cast<std::size_t>(DiagnosticKind::Count_);
    std::array<LineLimiter, kKinds> kinds_;
};

// printf-style; thread-safe; one whole line per call (the newline is added).
void Diagnose(DiagnosticKind kind, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace halvic::vrpn
