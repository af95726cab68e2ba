// One-line diagnostics on standard error, rate-limited so that a flood of
// bad requests or clients cannot flood the terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "line_limiter.h"

namespace halvic::server {

// Prints "halvic-server: LINE" without ever waiting for standard error.
// Beyond a few lines a second the rest are counted and the count is printed
// with the next line that gets through; a line standard error cannot take at
// once is dropped, and the next one written says how many were.
void Diagnose(const std::string &line);

// For events a peer can repeat at will (requests aimed at the server
// itself, call-backs over the limit): one line per interval, the first at
// once; those held back in between are told as a count, with the next one
// or by flush().
class RepeatedEvent {
public:
    using Clock = vrpn::LineLimiter::Clock;
    explicit RepeatedEvent(std::chrono::seconds interval) : limiter_(1, interval) {}

    // Counts one event; prints `line` now when the interval allows.
    void happened(Clock::time_point now, const std::string &line);
    // Prints the count of events held back once the interval has passed
    // (at once with `force`, e.g. when the server stops).
    void flush(Clock::time_point now, bool force = false);

private:
    vrpn::LineLimiter limiter_;
    std::string lastLine_;
};

}  // namespace halvic::server
