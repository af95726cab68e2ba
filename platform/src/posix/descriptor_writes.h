// The two ways the layer's line writers put bytes on a descriptor: a
// regular file takes every byte (on the writer thread, queued_writes.h); a
// pipe, FIFO or terminal gets one attempt, with SIGPIPE held back so a
// reader that went away cannot end the process.
#pragma once

#include <cerrno>
#include <cstddef>

#include <sys/types.h>
#include <unistd.h>

#include "hold_sigpipe.h"

namespace halvic::platform {

// Waits for as long as the file's filesystem does: the writer thread's.
inline bool WriteAll(int fd, const char *text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// One write; returns its result with errno as the write left it.
inline ssize_t WriteOnceWithoutSigpipe(int fd, const char *text, std::size_t length) {
    SigpipeHold hold;
    ssize_t n;
    do {
        n = ::write(fd, text, length);
    } while (n < 0 && errno == EINTR);
    hold.wrote(n < 0 ? errno : 0);
    return n;
}

}  // namespace halvic::platform
