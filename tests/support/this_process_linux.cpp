// Process-level helpers of the tests: counting threads, capturing fd 1.
#include <dirent.h>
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

struct StdoutCapture::Impl {
    std::FILE *file = nullptr;
    int savedStdout = -1;
};

StdoutCapture::StdoutCapture() : impl_(new Impl) {
    std::fflush(stdout);
    impl_->file = std::tmpfile();
    if (impl_->file == nullptr) return;
    impl_->savedStdout = dup(STDOUT_FILENO);
    dup2(fileno(impl_->file), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    finish();
    delete impl_;
}

std::string StdoutCapture::finish() {
    std::string text;
    if (impl_->file == nullptr) return text;
    // Only what reached the descriptor counts: a line still sitting in the
    // stdio buffer would not reach a reader at the end of a pipe either.
    const int fd = fileno(impl_->file);
    char buffer[4096];
    ssize_t got;
    for (off_t at = 0; (got = pread(fd, buffer, sizeof buffer, at)) > 0; at += got) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    std::fflush(stdout);  // whatever was left behind goes to the capture too
    if (impl_->savedStdout >= 0) {
        dup2(impl_->savedStdout, STDOUT_FILENO);
        close(impl_->savedStdout);
        impl_->savedStdout = -1;
    }
    std::fclose(impl_->file);
    impl_->file = nullptr;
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
