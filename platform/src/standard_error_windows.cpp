// Windows: standard error as a handle, a pipe's free space asked of the native API before a
// write; a disk file or a console through the writer.
#include "platform/standard_error.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "queued_writes.h"

namespace halvic::platform {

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

bool WriteWhole(HANDLE handle, const char *text, DWORD length) {
    DWORD written = 0;
    return WriteFile(handle, text, length, &written, nullptr) && written == length;
}

bool WriteStreamNow(DWORD stream, const char *text, std::size_t length) {
    if (length == 0) return true;
    if (length > 4096) return false;
    const HANDLE handle = GetStdHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    if (WriteMayStall(handle)) return QueueHandleWrite(handle, text, length);
    const DWORD size = static_cast<DWORD>(length);
    if (GetFileType(handle) != FILE_TYPE_PIPE) return WriteWhole(handle, text, size);

    // A pipe with room for the line takes it without waiting.
    if (PipeRoom(handle) >= static_cast<long long>(length)) return WriteWhole(handle, text, size);
    // The room reported also shrinks by what a waiting reader asked for, so
    // "no room" may be wrong: try once with the handle switched to
    // non-blocking for just this write, then back.
    DWORD noWait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (!SetNamedPipeHandleState(handle, &noWait, nullptr, nullptr)) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(handle, text, size, &written, nullptr);
    DWORD wait = PIPE_READMODE_BYTE | PIPE_WAIT;
    SetNamedPipeHandleState(handle, &wait, nullptr, nullptr);
    return ok && written == size;
}

}  // namespace

bool WriteStandardErrorNow(const char *text, std::size_t length) noexcept {
    return WriteStreamNow(STD_ERROR_HANDLE, text, length);
}

bool WriteStandardOutputNow(const char *text, std::size_t length) noexcept {
    return WriteStreamNow(STD_OUTPUT_HANDLE, text, length);
}

bool WriteStandardOutputLineNow(const char *text, std::size_t length) noexcept {
    if (length == 0) return true;
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    const DWORD type = handle != nullptr && handle != INVALID_HANDLE_VALUE ? GetFileType(handle)
                                                                           : FILE_TYPE_UNKNOWN;
    // Into stdio's buffer, after whatever the host has there, and flushed
    // by the writer: only the flush can wait on a disk file.
    if (type == FILE_TYPE_DISK) return BufferStandardOutputLine(text, length);
    // A console can keep every byte waiting, so the writer puts the whole
    // line through stdio.
    if (type == FILE_TYPE_CHAR) return QueueStandardOutputLine(text, length);
    const bool pipe = type == FILE_TYPE_PIPE;
    const int fd = _fileno(stdout);
    // Asking for text mode returns the mode that was set; text mode, the C
    // run time's default, is left exactly as it was.
    const int mode = pipe && fd >= 0 ? _setmode(fd, _O_TEXT) : -1;
    if (mode != -1 && mode != _O_TEXT) _setmode(fd, mode);
    if (mode == _O_TEXT || mode == _O_BINARY) {
        // A pipe is written without waiting, with the line end stdio's
        // text mode would have given it.
        char line[1024];
        if (length >= sizeof line / 2) return false;
        std::size_t size = 0;
        for (std::size_t i = 0; i < length; ++i) {
            if (text[i] == '\n' && mode == _O_TEXT) line[size++] = '\r';
            line[size++] = text[i];
        }
        return WriteStreamNow(STD_OUTPUT_HANDLE, line, size);
    }
    // Anything else (no standard output at all, say) gets the line through
    // stdio as it always did.
    return std::fwrite(text, 1, length, stdout) == length && std::fflush(stdout) == 0;
}

}  // namespace halvic::platform
