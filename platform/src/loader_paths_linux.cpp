// Linux names the running program exactly (/proc/self/exe); the POSIX way,
// dladdr, gives glibc's copy of argv[0], which may be a bare name.
#include <climits>

#include <unistd.h>

#include "loader_paths.h"
#include "platform/shared_library.h"

namespace halvic::platform {

std::string SharedLibraryFileName(const char *baseName) {
    return std::string("lib") + (baseName ? baseName : "") + ".so";
}

namespace {

// The directory of the running program, with a trailing '/'; empty if unknown.
std::string ProgramDirectory() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string text(path, static_cast<std::size_t>(n));
    std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

}  // namespace

// The bare name first: dlopen searches the caller's RPATH ($ORIGIN), then
// the system's paths. Under a sanitizer the caller dlopen sees is the
// sanitizer's interceptor, so $ORIGIN is lost; the program's own folder,
// tried next, stands in for it.
std::vector<std::string> BareNameTries(const std::string &fileName) {
    std::vector<std::string> tries{fileName};
    const std::string directory = ProgramDirectory();
    if (!directory.empty()) tries.push_back(directory + fileName);
    return tries;
}

}  // namespace halvic::platform
