#include "nonblocking_pipe.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace halvic::testing {

void SetNonBlocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

std::size_t FillPipe(int writeEnd) {
    SetNonBlocking(writeEnd, true);
    const std::string filler(4096, 'x');
    std::size_t filled = 0;
    for (ssize_t n; (n = write(writeEnd, filler.data(), filler.size())) > 0;)
        filled += static_cast<std::size_t>(n);
    // The last few bytes one at a time: a write of up to PIPE_BUF bytes goes
    // whole or not at all.
    while (write(writeEnd, "x", 1) == 1) ++filled;
    SetNonBlocking(writeEnd, false);
    return filled;
}

bool ReadSome(int fd, std::string &text, std::chrono::milliseconds wait) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    text.append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace halvic::testing
