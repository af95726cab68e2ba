// One line per event, prefixed "vrpn: ", on standard error unless the program
// using the layer directs the lines elsewhere. Lines that say how the
// connection stands (connected, lost, first report) always come; the others
// are rate-limited per kind so that a retry loop or a hostile peer cannot
// flood the output. Standard output is touched only on request: it belongs
// to the programs using us.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>

#include "line_limiter.h"
#include "vrpn_diagnostics.h"

namespace halvic::vrpn {

enum class DiagnosticKind : unsigned {
    AddressUnresolvable,
    AddressRefused,
    ConnectFailed,
    Connected,
    FirstReport,
    ConnectionLost,
    ProtocolError,
    HandshakeTimeout,
    PongTimeout,
    NoReports,  // connected, but nothing of our device arrives
    CookieNote,
    MissingChannel,
    HandlerMisuse,
    OutputUnavailable,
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
// Rate-limited per kind.
void Diagnose(DiagnosticKind kind, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The same for a change of the connection's state (connected, lost, first
// report, no reports, a channel missing), which callers rely on to know how
// the device stands: never held back by the limiter.
// Each happens at most once per connection, and connections come at most
// once per retry interval, so a peer cannot make these flood either.
void Announce(DiagnosticKind kind, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;


// "2026-12-19T00:52:25.123Z ": UTC with milliseconds, then a space.
constexpr std::size_t kTimeStampLength = 25;
void FormatTimeStamp(std::chrono::system_clock::time_point time,
                     char (&out)[kTimeStampLength + 1]);

}  // namespace halvic::vrpn
