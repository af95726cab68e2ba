// Pipe ends as the tests of full and unread outputs handle them (POSIX): a
// descriptor's non-blocking flag, a pipe filled to its last byte, and a
// reader that takes what has come within a bounded wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace halvic::testing {

void SetNonBlocking(int fd, bool on);

// Fills the pipe that `writeEnd` writes to through a non-blocking flag that
// is taken off again afterwards: what a parent that never reads leaves, a
// blocking pipe with no room. Returns the bytes it holds.
std::size_t FillPipe(int writeEnd);

// Appends to `text` what `fd` has within `wait` (at most one read); false
// once `fd` is at its end or fails, true while it may still bring more.
bool ReadSome(int fd, std::string &text, std::chrono::milliseconds wait);

}  // namespace halvic::testing
