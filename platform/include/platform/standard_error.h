// Writing to standard error without ever waiting for it. A parent process
// that captures our standard error and never reads it (common with
// subprocess pipes) would otherwise stop whichever thread writes the next
// line, for good.
#pragma once

#include <cstddef>

namespace halvic::platform {

// Writes `text` to the process's standard error at once, whole, or not at
// all: false when standard error would block (a full pipe), is closed or
// fails. Never waits, never raises a signal for a reader that has gone.
// Meant for lines well under 4096 bytes, which a pipe takes whole or not.
// A regular file (or a disk; on Windows also a console or another
// character device) gets the line from the layer's writer, in order,
// whatever the file or the console does meanwhile; true there means
// queued, and a full queue is false (TakeLinesLostInWriting in
// line_output.h counts a later failure).
bool WriteStandardErrorNow(const char *text, std::size_t length) noexcept;
// The same for standard output, for diagnostics sent there on request.
bool WriteStandardOutputNow(const char *text, std::size_t length) noexcept;
// A line of the program's own output (`text` ends with "\n") on standard
// output, which the host's C stdio writes to as well: whole or not at all,
// never waiting for a reader. Where standard output is a file that cannot
// keep a writer waiting for a reader (a regular file), the line goes
// through stdio, so that whatever the host still holds in stdout's buffer
// comes first and the line ends as stdio ends lines, exactly as a program's
// own printf would put it (the flush is the writer's; false on POSIX when
// another thread holds stdout's lock, on Windows while the writer is in a
// flush); a pipe or POSIX terminal gets the line directly, once, and then
// anything the host has buffered but not flushed follows it. A Windows
// console, which cannot be written without waiting, gets the whole line
// through stdio from the writer.
bool WriteStandardOutputLineNow(const char *text, std::size_t length) noexcept;

}  // namespace halvic::platform
