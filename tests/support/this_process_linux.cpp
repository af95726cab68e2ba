// Process-level helpers of the tests: counting threads, capturing fd 1 or 2.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "this_process.h"

namespace halvic::testing {

PortRange EphemeralPorts() {
    std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
    std::ostringstream text;
    text << file.rdbuf();
    // Linux's default when the file cannot be read.
    return ParsePortRange(text.str()).value_or(PortRange{32768, 60999});
}

std::size_t CountThreads() {
    std::size_t count = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(tasks);
    }
    return count;
}

struct StreamCapture::Impl {
    int stream = 1;
    std::FILE *stdioStream = stdout;
    Into into = Into::Pipe;
    std::FILE *file = nullptr;  // Into::File
    int pipeRead = -1;          // Into::Pipe
    std::string piped;          // read from it so far
    int saved = -1;
};

namespace {

// Everything the non-blocking `fd` holds now.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

}  // namespace

StreamCapture::StreamCapture(int stream, Into into) : impl_(new Impl) {
    impl_->stream = stream;
    impl_->stdioStream = stream == 2 ? stderr : stdout;
    impl_->into = into;
    std::fflush(impl_->stdioStream);
    int target = -1;
    if (into == Into::File) {
        impl_->file = std::tmpfile();
        if (impl_->file == nullptr) return;
        target = fileno(impl_->file);
    } else {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
        // Room for every line of a long test without a reader: a full pipe
        // would cost the library its lines (it never waits).
        fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
        // Only the reading end: the library's writes meet a pipe whose
        // descriptor is blocking, as a parent's usually is.
        fcntl(ends[1], F_SETFL, 0);
        impl_->pipeRead = ends[0];
        target = ends[1];
    }
    impl_->saved = dup(stream);
    dup2(target, stream);
    if (into == Into::Pipe) close(target);
}

StreamCapture::~StreamCapture() {
    finish();
    delete impl_;
}

std::string StreamCapture::written() const {
    std::string text;
    if (impl_->file != nullptr) {
        const int fd = fileno(impl_->file);
        char buffer[4096];
        ssize_t got;
        for (off_t at = 0; (got = pread(fd, buffer, sizeof buffer, at)) > 0; at += got) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
    } else if (impl_->pipeRead >= 0) {
        impl_->piped += Drain(impl_->pipeRead);
        text = impl_->piped;
    }
    return text;
}

std::string StreamCapture::finish() {
    if (impl_->file == nullptr && impl_->pipeRead < 0) return std::string();
    // Only what reached the descriptor counts: a line still sitting in the
    // stdio buffer would not reach a reader at the end of a pipe either.
    const std::string text = written();
    // Whatever was left behind goes to the capture too, not to the real
    // standard output.
    std::fflush(impl_->stdioStream);
    if (impl_->saved >= 0) {
        dup2(impl_->saved, impl_->stream);
        close(impl_->saved);
        impl_->saved = -1;
    }
    if (impl_->file != nullptr) std::fclose(impl_->file);
    impl_->file = nullptr;
    if (impl_->pipeRead >= 0) close(impl_->pipeRead);
    impl_->pipeRead = -1;
    return text;
}

void SetProcessEnvironment(const char *name, const char *value) {
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

}  // namespace halvic::testing
