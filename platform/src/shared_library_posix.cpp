#include "platform/shared_library.h"

#include <dlfcn.h>

namespace halvic::platform {

std::string SharedLibraryFileName(const char *baseName) {
    return std::string("lib") + (baseName ? baseName : "") + ".so";
}

namespace {
// Failures found before the loader is asked, reported like the loader's own.
thread_local const char *ownError = nullptr;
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
    return static_cast<SharedLibrary *>(dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void *FindSymbol(SharedLibrary *library, const char *name) noexcept {
    if (library == nullptr || name == nullptr) return nullptr;
    dlerror();  // clear any stale failure so LastLoaderError reports this one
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
