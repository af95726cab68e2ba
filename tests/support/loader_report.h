// Why the platform layer's last load or symbol look-up on this thread
// failed, in the system's own words: the layer leaves them where the system
// keeps them (dlerror(), GetLastError()), and the tests want them in their
// failure messages.
#pragma once

#include <string>

namespace halvic::testing {

// Call straight after the failed call. `asked` names the library or export
// that was asked for, for systems whose texts do not name it.
std::string LoaderReport(const std::string &asked);

}  // namespace halvic::testing
