#include "loader_report.h"

#include "platform/system_error.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace halvic::testing {

std::string LoaderReport(const std::string &asked) {
    // Taken first: building the text below may overwrite it.
    const DWORD error = GetLastError();
    if (error == ERROR_SUCCESS) return asked + ": no loader error reported";
    return asked + ": " + platform::SystemErrorText(static_cast<int>(error));
}

}  // namespace halvic::testing
