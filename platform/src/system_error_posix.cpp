// POSIX: errno codes in words, through either flavour of strerror_r.
#include "platform/system_error.h"

#include <cstring>

namespace halvic::platform {

namespace {

// strerror_r comes in two flavours: GNU returns the text (maybe a static
// string), XSI fills the buffer and returns a status.
[[maybe_unused]] const char *StrerrorResult(const char *text, const char *) { return text; }
[[maybe_unused]] const char *StrerrorResult(int status, const char *buffer) {
    return status == 0 ? buffer : nullptr;
}

}  // namespace

std::string SystemErrorText(int code) {
    char buffer[256] = {};
    const char *text = StrerrorResult(strerror_r(code, buffer, sizeof buffer), buffer);
    return text ? text : "error " + std::to_string(code);
}

}  // namespace halvic::platform
