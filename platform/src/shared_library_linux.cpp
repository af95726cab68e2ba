#include "platform/shared_library.h"

#include <climits>

#include <dlfcn.h>
#include <unistd.h>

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

SharedLibrary *OpenSharedLibrary(const std::string &fileName) noexcept {
    // An empty name would hand back the program itself. dlerror() is
    // cleared, so that it blames no earlier call for this refusal.
    if (fileName.empty()) {
        dlerror();
        return nullptr;
    }
    // A bare name (no '/') makes dlopen search RUNPATH ($ORIGIN), then the
    // system's paths. RTLD_LOCAL keeps the library's symbols out of ours.
    void *handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr || fileName.find('/') != std::string::npos) {
        return static_cast<SharedLibrary *>(handle);
    }
    // The loader applies the RUNPATH of the object that called dlopen. Under
    // a sanitizer that caller is the sanitizer's interceptor, so $ORIGIN is
    // lost; look beside the program ourselves, as $ORIGIN would have. When
    // that fails too, dlerror() tells of this second try.
    try {
        const std::string directory = ProgramDirectory();
        if (!directory.empty()) {
            handle = dlopen((directory + fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
        }
    } catch (...) {
        handle = nullptr;
    }
    return static_cast<SharedLibrary *>(handle);
}

void *FindSymbol(SharedLibrary *library, const char *name) noexcept {
    if (library == nullptr || name == nullptr) return nullptr;
    dlerror();  // clear any stale failure, so that dlerror() tells of this look-up
    return dlsym(library, name);
}

void CloseSharedLibrary(SharedLibrary *library) noexcept {
    if (library != nullptr) dlclose(library);
}

bool PinModuleContaining(const void *address) noexcept {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
    // A second reference, taken without loading anything and marked never
    // to be unloaded; it is never released either.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace halvic::platform
