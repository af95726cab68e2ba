// POSIX: lib*.so names, and the loading object's folder from dladdr (Windows has no such call).
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

#include "loader_paths.h"
#include "platform/shared_library.h"

namespace halvic::platform {

std::string SharedLibraryFileName(const char *baseName) {
    return std::string("lib") + (baseName ? baseName : "") + ".so";
}

namespace {

// The folder of the program (or library) this code is linked into, with a
// trailing '/': what $ORIGIN names. Empty when the system gives only a bare
// name. dladdr is no part of POSIX, but every Unix we build for has it.
std::string OwnFolder() {
    static const char inThisObject = 0;
    Dl_info info{};
    if (dladdr(&inThisObject, &info) == 0 || info.dli_fname == nullptr) return {};
    // A bare name (glibc gives argv[0] for the program, which is all it has
    // when the program was found on PATH) says nothing of the folder, and
    // the current folder is not it. A relative path (./Drovet) is taken from
    // the current folder, the one the program started in unless it moved.
    if (std::strchr(info.dli_fname, '/') == nullptr) return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return {};
    std::string path(resolved);
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// The bare name first: dlopen searches the caller's run path ($ORIGIN) where
// the system has one, then the system's paths; then the program's folder.
std::vector<std::string> BareNameTries(const std::string &fileName) {
    std::vector<std::string> tries{fileName};
    const std::string folder = OwnFolder();
    if (!folder.empty()) tries.push_back(folder + fileName);
    return tries;
}

}  // namespace halvic::platform
