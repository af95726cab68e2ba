// Windows: LoadLibraryW/GetProcAddress on *.dll names, the path widened from UTF-8.
#include "platform/shared_library.h"

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "wide_text.h"

namespace halvic::platform {

std::string SharedLibraryFileName(const char *baseName) {
    return std::string(baseName ? baseName : "") + ".dll";
}

// A DLL carries no version in its name.
std::vector<std::string> SharedLibraryFileNames(const char *baseName, int) {
    return {SharedLibraryFileName(baseName)};
}

SharedLibrary *OpenSharedLibrary(const std::string &fileName) noexcept {
    if (fileName.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    HMODULE module = nullptr;
    DWORD failure = ERROR_SUCCESS;
    {
        std::wstring wide;
        try {
            wide = WideFromUtf8(fileName);  // our names are UTF-8; the loader takes UTF-16
        } catch (...) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // The conversion has said why (ERROR_NO_UNICODE_TRANSLATION).
        if (wide.empty()) return nullptr;
        // A bare name gets the loader's standard search: the program's folder
        // first, then the system folders, the current folder and PATH.
        module = LoadLibraryW(wide.c_str());
        if (module == nullptr) failure = GetLastError();
    }
    // Freeing the wide name may touch the thread's last error; the caller
    // is owed the loader's.
    if (module == nullptr) SetLastError(failure);
    return reinterpret_cast<SharedLibrary *>(module);
}

void *FindSymbol(SharedLibrary *library, const char *name) noexcept {
    if (library == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void CloseSharedLibrary(SharedLibrary *library) noexcept {
    if (library != nullptr) FreeLibrary(reinterpret_cast<HMODULE>(library));
}

bool PinModuleContaining(const void *address) noexcept {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              static_cast<LPCWSTR>(address), &module) != 0;
}

}  // namespace halvic::platform
