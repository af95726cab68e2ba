#include "platform/shared_library.h"

#include <climits>

#include <dlfcn.h>
#include <unistd.h>

namespace halvic::platform {

std::string SharedLibraryFileName(const char *baseName) {
    return std::string("lib") + (baseName ? baseName : "") + ".so";
}

namespace {

// Failures found before the loader is asked, reported like the loader's own.
thread_local const char *ownError = nullptr;
// The loader's text for a failed search, kept while a second place is tried.
thread_local std::string firstError;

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

SharedLibrary *OpenSharedLibrary(const std::string &fileName) noexcept {
    // An empty name would hand back the program itself.
    if (fileName.empty()) {
        dlerror();
        ownError = "empty library file name";
        return nullptr;
    }
    ownError = nullptr;
    // A bare name (no '/') makes dlopen search RUNPATH ($ORIGIN), then the
    // system's paths. RTLD_LOCAL keeps the library's symbols out of ours.
    void *handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr || fileName.find('/') != std::string::npos) {
        return static_cast<SharedLibrary *>(handle);
    }
    // The loader applies the RUNPATH of the object that called dlopen. Under
    // a sanitizer that caller is the sanitizer's interceptor, so $ORIGIN is
    // lost; look beside the program ourselves, as $ORIGIN would have.
    try {
        const char *text = dlerror();
        firstError = text ? text : "library not found";
        const std::string directory = ProgramDirectory();
        if (!directory.empty()) {
            handle = dlopen((directory + fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
        }
    } catch (...) {
        handle = nullptr;
    }
    if (handle == nullptr) {
        dlerror();  // report the standard search's failure, not the retry's
        ownError = firstError.c_str();
    }
    return static_cast<SharedLibrary *>(handle);
}

void *FindSymbol(SharedLibrary *library, const char *name) noexcept {
    if (library == nullptr || name == nullptr) return nullptr;
    dlerror();  // clear any stale failure so LastLoaderError reports this one
    ownError = nullptr;
    return dlsym(library, name);
}

void CloseSharedLibrary(SharedLibrary *library) noexcept {
    if (library != nullptr) dlclose(library);
}

std::string LastLoaderError() {
    if (const char *text = dlerror()) return text;
    if (ownError != nullptr) return ownError;
    return "no loader error reported";
}

}  // namespace halvic::platform
