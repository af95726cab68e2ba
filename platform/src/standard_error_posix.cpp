// POSIX: standard error as descriptor 2, never waited on: a pipe or terminal gets one
// attempt, a regular file the writer thread.
#include "platform/standard_error.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor_writes.h"
#include "hold_sigpipe.h"
#include "queued_writes.h"
#include "standard_error_reopen.h"

namespace halvic::platform {

namespace {

// One attempt: a pipe takes a short line whole or not at all.
bool WriteOnce(int fd, const char *text, std::size_t length) {
    return WriteOnceWithoutSigpipe(fd, text, length) == static_cast<ssize_t>(length);
}

bool SendOnce(int fd, const char *text, std::size_t length) {
    SigpipeHold hold;
    ssize_t n;
    do {
        n = ::send(fd, text, length, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    hold.wrote(n < 0 ? errno : 0);
    return n == static_cast<ssize_t>(length);
}

// `stream` is descriptor 1 or 2.
bool WriteStreamNow(int stream, const char *text, std::size_t length) {
    if (length == 0) return true;
    struct stat info {};
    if (::fstat(stream, &info) != 0) return false;
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return QueueFileWrite(stream, text, length);
    if (S_ISSOCK(info.st_mode)) return SendOnce(stream, text, length);
    // Pipes and terminals. Setting O_NONBLOCK on the descriptor itself would
    // change the open file it shares with our parent and every sibling, so
    // the line goes through an open of the same pipe or terminal whose
    // flags are ours alone, where the system offers one.
    const int fd = ReopenStream(stream);
    if (fd >= 0) {
        const bool written = WriteOnce(fd, text, length);
        ::close(fd);
        return written;
    }
    // No reader left on the pipe: writing would raise SIGPIPE.
    if (errno == ENXIO) return false;
    // Otherwise write only when the descriptor says it has room now. This
    // can still wait if another writer fills the pipe between the two calls.
    pollfd entry{stream, POLLOUT, 0};
    if (::poll(&entry, 1, 0) != 1 || (entry.revents & POLLOUT) == 0 ||
        (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return false;
    }
    return WriteOnce(stream, text, length);
}

}  // namespace

bool WriteStandardErrorNow(const char *text, std::size_t length) noexcept {
    return WriteStreamNow(2, text, length);
}

bool WriteStandardOutputNow(const char *text, std::size_t length) noexcept {
    return WriteStreamNow(1, text, length);
}

bool WriteStandardOutputLineNow(const char *text, std::size_t length) noexcept {
    if (length == 0) return true;
    struct stat info {};
    if (::fstat(1, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) {
        // Into stdio's buffer, after whatever the host has there, and
        // flushed by the writer thread. Its lock is only tried: the writer
        // holds it through a flush that a stalled filesystem may keep.
        if (ftrylockfile(stdout) != 0) return false;
        const bool taken = std::fwrite(text, 1, length, stdout) == length;
        funlockfile(stdout);
        if (taken) QueueStandardOutputFlush();
        return taken;
    }
    return WriteStreamNow(1, text, length);
}

}  // namespace halvic::platform
