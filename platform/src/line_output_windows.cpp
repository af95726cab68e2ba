#include "platform/line_output.h"

#include <cwchar>

#include "platform/system_error.h"
#include "wide_text.h"

namespace halvic::platform {

struct LineOutput::File {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;
    bool pipe = false;  // \\.\pipe\NAME: reopened while no instance is free
};

namespace {

// FILE_PIPE_LOCAL_INFORMATION of the native API, not in the user-mode headers.
struct PipeLocalInformation {
    ULONG NamedPipeType;
    ULONG NamedPipeConfiguration;
    ULONG MaximumInstances;
    ULONG CurrentInstances;
    ULONG InboundQuota;
    ULONG ReadDataAvailable;
    ULONG OutboundQuota;
    ULONG WriteQuotaAvailable;
    ULONG NamedPipeState;
    ULONG NamedPipeEnd;
};

struct IoStatusBlock {
    union {
        LONG Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};

using QueryInformationFile = LONG(WINAPI *)(HANDLE, IoStatusBlock *, PVOID, ULONG, ULONG);
constexpr ULONG kFilePipeLocalInformation = 24;

// Room left in the pipe, or -1 when the system will not say.
long long PipeRoom(HANDLE pipe) {
    static const auto query = reinterpret_cast<QueryInformationFile>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    if (query == nullptr) return -1;
    IoStatusBlock status{};
    PipeLocalInformation info{};
    if (query(pipe, &status, &info, sizeof info, kFilePipeLocalInformation) < 0) return -1;
    return static_cast<long long>(info.WriteQuotaAvailable);
}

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
    const DWORD size = static_cast<DWORD>(length);
    DWORD written = 0;
    if (file_->pipe) {
        // A non-waiting pipe may take part of a line; only a whole one is
        // written, when the system says there is room for it.
        const long long room = PipeRoom(file_->handle);
        if (room >= 0 && room < static_cast<long long>(length)) return false;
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
    return written == size;
}

}  // namespace halvic::platform
