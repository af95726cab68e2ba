// Writes to regular files, handed to one writer thread per process. A
// regular file takes every byte, so O_NONBLOCK cannot make its writes safe:
// on a filesystem that stalls (a network share whose server went away, a
// frozen filesystem) a write waits for as long as the system does. The
// callers here (a polling thread, a caller holding the start lock, a server
// serving every client) must not, so the line is copied into a fixed ring
// and written by the thread; a full ring drops the line at once.
#pragma once

#include <cstddef>

namespace halvic::platform {

// The longest line the ring holds.
constexpr std::size_t kQueuedLineBytes = 4096;

// Queues `text` for whatever `fd` names now (the descriptor is duplicated,
// so a later close or reuse of `fd` does not redirect the line). False when
// the line cannot be queued: the ring is full, the line too long, no
// descriptor or thread is to be had, or the process is ending. Allocates
// nothing once the writer thread runs, and waits for nothing but a lock
// that the writer never holds across a write.
bool QueueFileWrite(int fd, const char *text, std::size_t length) noexcept;

// Asks the writer thread to flush stdio's standard output, which the
// caller has just put a line into.
void QueueStandardOutputFlush() noexcept;

}  // namespace halvic::platform
