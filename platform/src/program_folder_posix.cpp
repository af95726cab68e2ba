// POSIX: the folder of the object this code is in, from dladdr (no part of
// POSIX, but every Unix we build for has it).
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

#include "program_folder.h"

namespace halvic::platform {

std::string ProgramFolder() {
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

}  // namespace halvic::platform
