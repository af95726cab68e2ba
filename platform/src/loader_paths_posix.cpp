// POSIX: lib*.so names, and a bare name tried as it is, then in the
// program's folder (found as each system best can: program_folder_*.cpp).
#include "loader_paths.h"
#include "platform/shared_library.h"
#include "program_folder.h"

namespace halvic::platform {

std::string SharedLibraryFileName(const char *baseName) {
    return std::string("lib") + (baseName ? baseName : "") + ".so";
}

std::vector<std::string> SharedLibraryFileNames(const char *baseName, int abiVersion) {
    const std::string developmentName = SharedLibraryFileName(baseName);
    return {developmentName + "." + std::to_string(abiVersion), developmentName};
}

// The bare name first: dlopen searches the caller's run path ($ORIGIN) where
// the system has one, then the system's paths; then the program's folder.
// Under a sanitizer the caller dlopen sees is the sanitizer's interceptor,
// so $ORIGIN is lost; the program's folder, tried next, stands in for it.
std::vector<std::string> BareNameTries(const std::string &fileName) {
    std::vector<std::string> tries{fileName};
    const std::string folder = ProgramFolder();
    if (!folder.empty()) tries.push_back(folder + fileName);
    return tries;
}

}  // namespace halvic::platform
