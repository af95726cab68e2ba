// Writes that Windows may keep waiting, handed to the thread pool. A disk
// file waits for its filesystem (a share whose server went away holds
// WriteFile for tens of seconds), and a console suspends every write while
// the user selects text in its window (QuickEdit). The callers here (a
// polling thread, a caller holding the start lock, a server serving every
// client) must not wait, so the line is copied into a fixed ring and written
// by one thread-pool callback at a time, in order; a full ring drops the
// line at once.
#pragma once

#include <cstddef>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace halvic::platform {

// The longest line the ring holds.
constexpr std::size_t kQueuedLineBytes = 4096;

// Whether a write to `handle` can wait on something other than a reader:
// a disk file or a character device (a console, NUL, a serial port).
inline bool WriteMayStall(HANDLE handle) {
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_CHAR;
}

// Queues `text` for whatever `handle` names now (the handle is duplicated,
// so a later close or change of the standard handles does not redirect the
// line). False when the line cannot be queued: the ring is full, the line
// too long, no handle or callback is to be had, or the module is ending.
// Allocates nothing once the first line has been queued, and waits for
// nothing but a lock that the writer never holds across a write.
bool QueueHandleWrite(HANDLE handle, const char *text, std::size_t length) noexcept;

// Queues a line for stdio's standard output, written and flushed by the
// writer (a console: every byte of it could wait).
bool QueueStandardOutputLine(const char *text, std::size_t length) noexcept;

// Puts a line into stdio's standard output buffer on the caller's thread,
// after whatever the host has there, and has the writer flush it (a disk
// file: only the flush could wait). False, and nothing written, while the
// writer is in a flush that may be stalled and holds stdout's lock.
bool BufferStandardOutputLine(const char *text, std::size_t length) noexcept;

}  // namespace halvic::platform
