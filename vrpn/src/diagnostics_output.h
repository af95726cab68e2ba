// What the diagnostics' two halves share: the kinds and their limits
// (diagnostics.cpp) decide which line is made, the output
// (diagnostics_output.cpp) where it goes. One lock keeps a limiter's state
// and the single write of each line together.
#pragma once

#include <mutex>

#include "diagnostics.h"

namespace halvic::vrpn {

std::mutex &DiagnosticsMutex();

// The rest under DiagnosticsMutex only.
DiagnosticLimiter &SharedLimiter();
// HALVIC_DIAGNOSTICS said "off": nothing is made at all.
bool LinesGoNowhere();
// Writes `message` as one line where the lines go, never waiting, with the
// counts of what was held back: `suppressed` lines of its kind since the
// last one, and the lines the destination would not take.
void EmitLocked(const char *message, unsigned suppressed);

}  // namespace halvic::vrpn
