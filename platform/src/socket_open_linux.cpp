// Linux does it in one call each: a socket made non-blocking and
// close-on-exec at birth (no moment in which a fork elsewhere could carry
// it into a child), MSG_NOSIGNAL per send instead of a signal mask, and
// ppoll's time-out to the nanosecond instead of poll's milliseconds.
#include <cerrno>
#include <ctime>

#include "socket_descriptor.h"

namespace halvic::platform {

int OpenSocketDescriptor(int family, int type) {
    return ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int AcceptSocketDescriptor(int listener, sockaddr *from, socklen_t *length) {
    const socklen_t size = *length;
    int fd;
    do {
        *length = size;
        fd = ::accept4(listener, from, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t SendWithoutSignal(int fd, const void *data, std::size_t size, const sockaddr *to,
                          socklen_t toLength) {
    ssize_t n;
    do {
        n = to == nullptr ? ::send(fd, data, size, MSG_NOSIGNAL)
                          : ::sendto(fd, data, size, MSG_NOSIGNAL, to, toLength);
    } while (n < 0 && errno == EINTR);
    return n;
}

int PollDescriptors(pollfd *fds, nfds_t count, std::chrono::microseconds timeout) {
    timespec wait{};
    timespec *limit = nullptr;
    if (timeout.count() >= 0) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
        wait.tv_sec = static_cast<time_t>(seconds.count());
        wait.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(timeout - seconds).count());
        limit = &wait;
    }
    // A wait for 400 us through poll would last a millisecond or more.
    return ::ppoll(fds, count, limit, nullptr);
}

}  // namespace halvic::platform
