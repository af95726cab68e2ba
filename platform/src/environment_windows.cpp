// Windows: the environment is UTF-16, read with the wide call and handed back as UTF-8.
#include "platform/environment.h"

#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "wide_text.h"

namespace halvic::platform {

bool ReadEnvironment(const char *name, std::string &value) {
    const std::wstring wideName = WideFromUtf8(name);
    if (wideName.empty()) return false;
    std::vector<wchar_t> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(),
                                                     static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            value.clear();
            return true;
        }
        if (length < buffer.size()) {
            value = Utf8FromWide(std::wstring(buffer.data(), length));
            return true;
        }
        buffer.resize(length);  // the size it needs, terminator included
    }
}

}  // namespace halvic::platform
