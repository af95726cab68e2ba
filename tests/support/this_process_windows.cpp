// Process-level helpers of the tests: counting threads, capturing fd 1 or 2.
#include <windows.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "this_process.h"

namespace halvic::testing {

// Windows hands out 49152-65535; under Wine the sockets are the host's, whose
// range on Linux begins at 32768 by default. Both lie inside this one.
PortRange EphemeralPorts() { return {32768, 65535}; }

std::size_t CountThreads() {
    std::size_t count = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

struct StreamCapture::Impl {
    int stream = 1;
    std::FILE *stdioStream = stdout;
    std::string path;           // Into::File
    std::FILE *file = nullptr;  // Into::File
    HANDLE pipeRead = nullptr;  // Into::Pipe
    std::string piped;          // read from it so far
    int saved = -1;
};

namespace {

// Everything the pipe holds now, without waiting for more.
std::string Drain(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD got = 0;
        const DWORD ask = available < sizeof buffer ? available : DWORD{sizeof buffer};
        if (!ReadFile(pipe, buffer, ask, &got, nullptr) || got == 0) break;
        text.append(buffer, got);
    }
    return text;
}

// A stream redirected to `fd` (which the redirect duplicates), the
// standard handle with it, as the C run time's _dup2 does for 0, 1 and 2.
int Redirect(int stream, int fd) {
    const int saved = _dup(stream);
    _dup2(fd, stream);
    return saved;
}

}  // namespace

StreamCapture::StreamCapture(int stream, Into into) : impl_(new Impl) {
    impl_->stream = stream;
    impl_->stdioStream = stream == 2 ? stderr : stdout;
    std::fflush(impl_->stdioStream);
    if (into == Into::Pipe) {
        // Room for every line of a long test without a reader: a full pipe
        // would cost the library its lines (it never waits). A pipe is
        // written at once, where a file goes through the library's writer.
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 20)) return;
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_BINARY);
        if (fd < 0) {
            CloseHandle(readEnd);
            CloseHandle(writeEnd);
            return;
        }
        impl_->pipeRead = readEnd;
        impl_->saved = Redirect(stream, fd);
        _close(fd);
        return;
    }
    char directory[MAX_PATH];
    char path[MAX_PATH];
    if (GetTempPathA(MAX_PATH, directory) == 0 || GetTempFileNameA(directory, "hvc", 0, path) == 0)
        return;
    impl_->path = path;
    impl_->file = std::fopen(path, "w+b");
    if (impl_->file == nullptr) return;
    impl_->saved = Redirect(stream, _fileno(impl_->file));
}

StreamCapture::~StreamCapture() {
    finish();
    delete impl_;
}

std::string StreamCapture::written() const {
    std::string text;
    if (impl_->pipeRead != nullptr) {
        impl_->piped += Drain(impl_->pipeRead);
        return impl_->piped;
    }
    if (impl_->file == nullptr) return text;
    if (std::FILE *reader = std::fopen(impl_->path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, reader)) > 0) text.append(buffer, got);
        std::fclose(reader);
    }
    return text;
}

std::string StreamCapture::finish() {
    if (impl_->file == nullptr && impl_->pipeRead == nullptr) return std::string();
    // Only what reached the descriptor counts: a line still sitting in the
    // stdio buffer would not reach a reader at the end of a pipe either.
    const std::string text = written();
    // Whatever was left behind goes to the capture too, not to the real
    // stream.
    std::fflush(impl_->stdioStream);
    if (impl_->saved >= 0) {
        _dup2(impl_->saved, impl_->stream);
        _close(impl_->saved);
        impl_->saved = -1;
    }
    if (impl_->file != nullptr) {
        std::fclose(impl_->file);
        impl_->file = nullptr;
        DeleteFileA(impl_->path.c_str());
    }
    if (impl_->pipeRead != nullptr) CloseHandle(impl_->pipeRead);
    impl_->pipeRead = nullptr;
    return text;
}

void SetProcessEnvironment(const char *name, const char *value) {
    // Narrow names and values: the tests use ASCII only.
    SetEnvironmentVariableA(name, value);
}

}  // namespace halvic::testing
