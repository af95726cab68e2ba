// Plain POSIX: the flags are set after the socket exists, SIGPIPE is
// refused per socket (SO_NOSIGPIPE, macOS and the BSDs) or held back around
// each send, and waits are poll's whole milliseconds with a sleep for the
// part below one.
#include <cerrno>
#include <chrono>
#include <climits>

#include <fcntl.h>
#include <unistd.h>

#include "hold_sigpipe.h"
#include "platform/timing.h"
#include "socket_descriptor.h"

namespace halvic::platform {

namespace {

// Non-blocking, closed on exec and, where the system can, no SIGPIPE.
// False, with errno kept, when a flag would not take.
bool Prepare(int fd) {
    const int descriptorFlags = ::fcntl(fd, F_GETFD);
    if (descriptorFlags < 0 || ::fcntl(fd, F_SETFD, descriptorFlags | FD_CLOEXEC) != 0)
        return false;
    const int statusFlags = ::fcntl(fd, F_GETFL);
    if (statusFlags < 0 || ::fcntl(fd, F_SETFL, statusFlags | O_NONBLOCK) != 0) return false;
#ifdef SO_NOSIGPIPE
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return false;
#endif
    return true;
}

int Prepared(int fd) {
    if (fd < 0 || Prepare(fd)) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

int OpenSocketDescriptor(int family, int type) { return Prepared(::socket(family, type, 0)); }

int AcceptSocketDescriptor(int listener, sockaddr *from, socklen_t *length) {
    const socklen_t size = *length;
    int fd;
    do {
        *length = size;
        fd = ::accept(listener, from, length);
    } while (fd < 0 && errno == EINTR);
    return Prepared(fd);
}

ssize_t SendWithoutSignal(int fd, const void *data, std::size_t size, const sockaddr *to,
                          socklen_t toLength) {
    ssize_t n;
#ifndef SO_NOSIGPIPE
    SigpipeHold hold;
#endif
    do {
        n = to == nullptr ? ::send(fd, data, size, 0) : ::sendto(fd, data, size, 0, to, toLength);
    } while (n < 0 && errno == EINTR);
#ifndef SO_NOSIGPIPE
    hold.wrote(n < 0 ? errno : 0);
#endif
    return n;
}

int PollDescriptors(pollfd *fds, nfds_t count, std::chrono::microseconds timeout) {
    if (timeout.count() < 0) return ::poll(fds, count, -1);
    // poll counts whole milliseconds: it waits for those, a sleep takes what
    // is left, and one more look follows, so that a wait of 400 us (a server
    // keeping its schedule) does not last a millisecond. Whatever arrives
    // during that last sleep waits at most that long.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    const long long whole = timeout.count() / 1000;
    int rc = ::poll(fds, count, whole > INT_MAX ? INT_MAX : static_cast<int>(whole));
    if (rc != 0) return rc;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    SleepFor(left);
    return ::poll(fds, count, 0);
}

}  // namespace halvic::platform
