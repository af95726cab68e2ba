#include "platform/shared_library.h"
#include "platform/system_error.h"

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace halvic::platform {

std::string SharedLibraryFileName(const char *baseName) {
    return std::string(baseName ? baseName : "") + ".dll";
}

namespace {

// The failure of this thread's last load or look-up, kept at once because
// any later system call may overwrite GetLastError.
// The system's text names neither the library nor the export, so what was
// asked for is kept beside it.
thread_local DWORD lastError = ERROR_SUCCESS;
thread_local const char *ownError = nullptr;
thread_local std::string lastSubject;

void NoteFailure(DWORD error, const char *action = "", const std::string &subject = {}) noexcept {
    lastError = error;
    ownError = nullptr;
    try {
        lastSubject = error == ERROR_SUCCESS ? std::string() : action + subject;
    } catch (...) {
        lastSubject.clear();
    }
}

// Our names are UTF-8; the loader takes UTF-16. Empty on invalid UTF-8.
std::wstring Widen(const std::string &text) {
    if (text.empty()) return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                     static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        &wide[0], length);
    return wide;
}

}  // namespace

SharedLibrary *OpenSharedLibrary(const std::string &fileName) noexcept {
    if (fileName.empty()) {
        ownError = "empty library file name";
        return nullptr;
    }
    std::wstring wide;
    try {
        wide = Widen(fileName);
    } catch (...) {
        NoteFailure(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (wide.empty()) {
        ownError = "library file name is not valid UTF-8";
        return nullptr;
    }
    // A bare name gets the loader's standard search: the program's folder
    // first, then the system folders, the current folder and PATH.
    HMODULE module = LoadLibraryW(wide.c_str());
    if (module == nullptr) {
        NoteFailure(GetLastError(), "cannot load ", fileName);
        return nullptr;
    }
    NoteFailure(ERROR_SUCCESS);
    return reinterpret_cast<SharedLibrary *>(module);
}

void *FindSymbol(SharedLibrary *library, const char *name) noexcept {
    if (library == nullptr || name == nullptr) return nullptr;
    FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(library), name);
    if (address == nullptr)
        NoteFailure(GetLastError(), "no export ", name);
    else
        NoteFailure(ERROR_SUCCESS);
    return reinterpret_cast<void *>(address);
}

void CloseSharedLibrary(SharedLibrary *library) noexcept {
    if (library != nullptr) FreeLibrary(reinterpret_cast<HMODULE>(library));
}

std::string LastLoaderError() {
    if (ownError != nullptr) return ownError;
    if (lastError != ERROR_SUCCESS) {
        std::string text = SystemErrorText(static_cast<int>(lastError));
        return lastSubject.empty() ? text : lastSubject + ": " + text;
    }
    return "no loader error reported";
}

}  // namespace halvic::platform
