// Linux names the running program exactly (/proc/self/exe); the POSIX way,
// dladdr, gives glibc's copy of argv[0], which may be a bare name.
#include <climits>

#include <unistd.h>

#include "program_folder.h"

namespace halvic::platform {

std::string ProgramFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string text(path, static_cast<std::size_t>(n));
    std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

}  // namespace halvic::platform
