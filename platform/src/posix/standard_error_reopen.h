// An open of its own of what descriptor 1 or 2 writes to, so that a line
// can go through a non-blocking descriptor without setting O_NONBLOCK on
// the open file that the descriptor shares with our parent and every
// sibling: standard_error_reopen_linux.cpp and standard_error_reopen_posix.cpp.
#pragma once

namespace halvic::platform {

// A new write-only, non-blocking, close-on-exec descriptor of the pipe or
// terminal on `stream`; -1 with errno when there is none (ENXIO: a pipe
// with no reader left). Opened per line: a kept one would miss a later
// redirection of the stream and hold a pipe open past its close.
int ReopenStream(int stream);

}  // namespace halvic::platform
