// One-line diagnostics on standard error, rate-limited so that a flood of
// bad requests or clients cannot flood the terminal.
#pragma once

#include <string>

namespace halvic::server {

// Prints "halvic-server: LINE". Beyond a few lines a second the rest are
// counted and the count is printed with the next line that gets through.
void Diagnose(const std::string &line);

}  // namespace halvic::server
