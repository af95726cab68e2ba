// Reading the process's environment as it stands now.
#pragma once

#include <string>

namespace halvic::platform {

// The current value of `name` (UTF-8), true when it is set. On Windows this
// is the process environment block, so a value that the host set at run time
// through the system (SetEnvironmentVariable, .NET, Python's os.environ) is
// seen, not the copy the C run time took at start-up.
bool ReadEnvironment(const char *name, std::string &value);

}  // namespace halvic::platform
