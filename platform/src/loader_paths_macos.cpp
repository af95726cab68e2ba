// macOS names libraries .dylib, and its dlopen searches no run path for a
// bare name: @rpath/ asks for the caller's LC_RPATH entries (Drovet's are
// @executable_path and @executable_path/../lib), as $ORIGIN does on Linux.
#include "loader_paths.h"
#include "platform/shared_library.h"

namespace halvic::platform {

std::string SharedLibraryFileName(const char *baseName) {
    return std::string("lib") + (baseName ? baseName : "") + ".dylib";
}

// The install name of a versioned dylib puts the version before the suffix.
std::vector<std::string> SharedLibraryFileNames(const char *baseName, int abiVersion) {
    const std::string base = std::string("lib") + (baseName ? baseName : "");
    return {base + "." + std::to_string(abiVersion) + ".dylib", base + ".dylib"};
}

// The program's run path first, then the system's search of the bare name.
std::vector<std::string> BareNameTries(const std::string &fileName) {
    return {"@rpath/" + fileName, fileName};
}

}  // namespace halvic::platform
