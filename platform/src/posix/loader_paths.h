// Where a library named without a folder is looked for, per system:
// loader_paths_macos.cpp, and loader_paths_posix.cpp for the others.
#pragma once

#include <string>
#include <vector>

namespace halvic::platform {

// The paths to hand dlopen for the bare file name `fileName`, in order,
// the first that loads winning: the program's own folder and the system's
// search, in the order that system's loader would take them.
std::vector<std::string> BareNameTries(const std::string &fileName);

}  // namespace halvic::platform
