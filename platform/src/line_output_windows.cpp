// Windows: lines to a named pipe's client end that never waits, or through the
// writer for a disk file or a device.
#include "platform/line_output.h"

#include <cwchar>

#include "platform/system_error.h"
#include "queued_writes.h"
#include "wide_text.h"

namespace halvic::platform {

struct LineOutput::File {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;
    bool pipe = false;  // \\.\pipe\NAME: reopened while no instance is free
    // A disk file or a device, whose writes can wait: written by the writer.
    bool queued = false;
    // A non-waiting pipe took part of a line: it is ended before the next.
    bool lineCut = false;
};

namespace {

bool IsPipePath(const std::wstring &path) {
    return path.size() > 9 && (_wcsnicmp(path.c_str(), L"\\\\.\\pipe\\", 9) == 0 ||
                               _wcsnicmp(path.c_str(), L"//./pipe/", 9) == 0);
}

// A client end of a pipe that never waits: our own handle, so its mode is
// ours to set.
HANDLE OpenPipe(const std::wstring &path) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (!SetNamedPipeHandleState(handle, &mode, nullptr, nullptr)) {
        mode = PIPE_NOWAIT;
        SetNamedPipeHandleState(handle, &mode, nullptr, nullptr);
    }
    return handle;
}

}  // namespace

LineOutput::~LineOutput() { close(); }

void LineOutput::close() noexcept {
    if (file_ == nullptr) return;
    if (file_->handle != INVALID_HANDLE_VALUE) CloseHandle(file_->handle);
    delete file_;
    file_ = nullptr;
}

bool LineOutput::open(const std::string &path, std::string &error) {
    close();
    path_ = path;
    auto *file = new File;
    file->path = WideFromUtf8(path);
    if (file->path.empty()) {
        error = path.empty() ? "the path is empty" : "the path is not valid UTF-8";
        delete file;
        return false;
    }
    file->pipe = IsPipePath(file->path);
    if (file->pipe) {
        file->handle = OpenPipe(file->path);
        // Every instance busy: one may be free at the next line.
        if (file->handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_PIPE_BUSY) {
            error = SystemErrorText(static_cast<int>(GetLastError()));
            delete file;
            return false;
        }
    } else {
        file->handle = CreateFileW(file->path.c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file->handle == INVALID_HANDLE_VALUE) {
            error = SystemErrorText(static_cast<int>(GetLastError()));
            delete file;
            return false;
        }
        file->queued = WriteMayStall(file->handle);
    }
    file_ = file;
    return true;
}

bool LineOutput::writeNow(const char *text, std::size_t length) noexcept {
    if (file_ == nullptr) return false;
    if (length == 0) return true;
    if (length > 4096) return false;
    if (file_->handle == INVALID_HANDLE_VALUE) {
        file_->handle = OpenPipe(file_->path);
        if (file_->handle == INVALID_HANDLE_VALUE) return false;
    }
    if (file_->queued) return QueueHandleWrite(file_->handle, text, length);
    const DWORD size = static_cast<DWORD>(length);
    DWORD written = 0;
    if (file_->lineCut) {
        if (!WriteFile(file_->handle, "\n", 1, &written, nullptr) || written != 1) return false;
        file_->lineCut = false;
    }
    if (!WriteFile(file_->handle, text, size, &written, nullptr)) {
        const DWORD failure = GetLastError();
        if (file_->pipe && (failure == ERROR_NO_DATA || failure == ERROR_BROKEN_PIPE ||
                            failure == ERROR_PIPE_NOT_CONNECTED)) {
            // The reader closed its end; a new instance is found by opening again.
            CloseHandle(file_->handle);
            file_->handle = INVALID_HANDLE_VALUE;
        }
        return false;
    }
    // A non-waiting pipe takes what fits: nothing when full, or the start of
    // the line, which the next write ends so that the reader's next line is
    // whole. (The room the system reports is no guide: it leaves out what a
    // reader is about to take, and Wine reports none.)
    if (written > 0 && written < size) file_->lineCut = true;
    return written == size;
}

bool IsAbsolutePath(const std::string &path) noexcept {
    const auto slash = [&](std::size_t i) {
        return i < path.size() && (path[i] == '\\' || path[i] == '/');
    };
    // \\server\share\..., \\.\pipe\... and \\?\C:\...
    if (slash(0) && slash(1)) return true;
    const char drive = path.empty() ? '\0' : path[0];
    const bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
    return letter && path.size() > 1 && path[1] == ':' && slash(2);
}

}  // namespace halvic::platform
