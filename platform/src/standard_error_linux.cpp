#include "platform/standard_error.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvic::platform {

namespace {

// Regular files and the like never keep a writer waiting for long.
bool WriteAll(int fd, const char *text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// One non-blocking attempt: a pipe takes a short line whole or not at all.
// A reader that went away would raise SIGPIPE, which by default ends the
// whole process; the signal is held back for this thread and, if the write
// raised it, taken before it is let through again.
bool WriteOnce(int fd, const char *text, std::size_t length) {
    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    const bool masked = pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous) == 0;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n;
    do {
        n = ::write(fd, text, length);
    } while (n < 0 && errno == EINTR);
    if (masked) {
        if (n < 0 && errno == EPIPE && !wasPending) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    return n == static_cast<ssize_t>(length);
}

// `stream` is descriptor 1 or 2, `procPath` its /proc/self/fd name.
bool WriteStreamNow(int stream, const char *procPath, const char *text, std::size_t length) {
    if (length == 0) return true;
    struct stat info {};
    if (::fstat(stream, &info) != 0) return false;
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) {
        return WriteAll(stream, text, length);
    }
    if (S_ISSOCK(info.st_mode)) {
        ssize_t n;
        do {
            n = ::send(stream, text, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(length);
    }
    // Pipes and terminals. Setting O_NONBLOCK on the descriptor itself would
    // change the open file it shares with our parent and every sibling, so
    // the line goes through a fresh open of the same pipe or terminal, whose
    // flags are ours alone. Opened per line: a kept descriptor would miss a
    // later redirection of the descriptor and hold a pipe open past its close.
    const int fd = ::open(procPath, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        const bool written = WriteOnce(fd, text, length);
        ::close(fd);
        return written;
    }
    // No reader left on the pipe: writing would raise SIGPIPE.
    if (errno == ENXIO) return false;
    // No /proc: write only when the descriptor says it has room now. This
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
    return WriteStreamNow(2, "/proc/self/fd/2", text, length);
}

bool WriteStandardOutputNow(const char *text, std::size_t length) noexcept {
    return WriteStreamNow(1, "/proc/self/fd/1", text, length);
}

}  // namespace halvic::platform
