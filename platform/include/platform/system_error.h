// The system's own words for the error codes its calls report, so every
// failure the layer describes reads the same whichever call failed.
#pragma once

#include <string>

namespace halvic::platform {

// The text for `code`: an errno value on POSIX; on Windows a GetLastError or
// WSAGetLastError code, followed by "(error N)" since Windows texts are
// vaguer. Falls back to "error N" when the system has no text for it.
std::string SystemErrorText(int code);

}  // namespace halvic::platform
