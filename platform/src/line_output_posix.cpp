// POSIX: lines to a non-blocking file descriptor, or through the writer thread for a
// regular file; a FIFO is reopened while its reader is away.
#include "platform/line_output.h"

#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor_writes.h"
#include "platform/system_error.h"
#include "queued_writes.h"

namespace halvic::platform {

struct LineOutput::File {
    int fd = -1;
    // FIFOs and devices take one non-blocking attempt per line; regular
    // files take every byte, on the writer thread.
    bool streaming = false;
    bool fifo = false;  // reopened while its reader is away
};

namespace {

int OpenForLines(const char *path) {
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

LineOutput::~LineOutput() { close(); }

void LineOutput::close() noexcept {
    if (file_ == nullptr) return;
    if (file_->fd >= 0) ::close(file_->fd);
    delete file_;
    file_ = nullptr;
}

bool LineOutput::open(const std::string &path, std::string &error) {
    close();
    path_ = path;
    if (path.empty()) {
        error = "the path is empty";
        return false;
    }
    auto *file = new File;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) file->fifo = true;
    file->fd = OpenForLines(path.c_str());
    if (file->fd < 0) {
        // A FIFO without a reader refuses a non-blocking writer for now.
        if (!(file->fifo && errno == ENXIO)) {
            error = SystemErrorText(errno);
            delete file;
            return false;
        }
    } else {
        if (::fstat(file->fd, &info) != 0) {
            error = SystemErrorText(errno);
            ::close(file->fd);
            delete file;
            return false;
        }
        file->fifo = S_ISFIFO(info.st_mode);
        file->streaming = !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode);
        if (!file->streaming) {
            // A regular file is written whole, by the writer thread; only
            // pipes need the flag.
            const int flags = ::fcntl(file->fd, F_GETFL);
            if (flags >= 0) ::fcntl(file->fd, F_SETFL, flags & ~O_NONBLOCK);
        }
    }
    if (file->fifo) file->streaming = true;
    file_ = file;
    return true;
}

bool LineOutput::writeNow(const char *text, std::size_t length) noexcept {
    if (file_ == nullptr) return false;
    if (length == 0) return true;
    if (file_->fd < 0) {
        file_->fd = OpenForLines(path_.c_str());
        if (file_->fd < 0) return false;  // still no reader
    }
    if (!file_->streaming) return QueueFileWrite(file_->fd, text, length);
    const ssize_t n = WriteOnceWithoutSigpipe(file_->fd, text, length);
    if (n < 0 && errno == EPIPE && file_->fifo) {
        // The reader left; a later one is found by opening again.
        ::close(file_->fd);
        file_->fd = -1;
    }
    return n == static_cast<ssize_t>(length);
}

bool IsAbsolutePath(const std::string &path) noexcept { return !path.empty() && path[0] == '/'; }

}  // namespace halvic::platform
