// The running program's folder, the last place a library named without a
// folder is looked for (loader_paths_posix.cpp). Per system:
// program_folder_linux.cpp, program_folder_posix.cpp.
#pragma once

#include <string>

namespace halvic::platform {

// The folder of the program this code is linked into, with a trailing '/':
// what $ORIGIN names. Empty when the system does not say.
std::string ProgramFolder();

}  // namespace halvic::platform
