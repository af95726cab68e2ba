// The descriptor-level calls where Linux has a one-call form that other
// POSIX systems lack: socket_open_linux.cpp and socket_open_posix.cpp.
// Each sets errno on failure, like the system call it stands for.
#pragma once

#include <chrono>
#include <cstddef>

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace halvic::platform {

// A new socket, non-blocking and closed on exec; -1 on failure.
int OpenSocketDescriptor(int family, int type);

// One pending connection of `listener`, non-blocking and closed on exec;
// -1 when none is waiting or it failed. EINTR is retried.
int AcceptSocketDescriptor(int listener, sockaddr *from, socklen_t *length);

// send (`to` null) or sendto that never raises SIGPIPE: a peer that has
// gone away is EPIPE. EINTR is retried.
ssize_t SendWithoutSignal(int fd, const void *data, std::size_t size, const sockaddr *to,
                          socklen_t toLength);

// poll for up to `timeout` (negative: no limit); EINTR is the caller's.
// Linux waits to the microsecond; poll counts whole milliseconds, so there
// the wait is rounded up, never ending before the time-out.
int PollDescriptors(pollfd *fds, nfds_t count, std::chrono::microseconds timeout);

}  // namespace halvic::platform
