// POSIX: dlopen/dlsym, with dlerror's text for a library that will not load.
#include "platform/shared_library.h"

#include <dlfcn.h>

#include "loader_paths.h"

namespace halvic::platform {

SharedLibrary *OpenSharedLibrary(const std::string &fileName) noexcept {
    // An empty name would hand back the program itself. dlerror() is
    // cleared, so that it blames no earlier call for this refusal.
    if (fileName.empty()) {
        dlerror();
        return nullptr;
    }
    if (fileName.find('/') != std::string::npos) {
        return static_cast<SharedLibrary *>(dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL));
    }
    // RTLD_LOCAL keeps the library's symbols out of ours. When every try
    // fails, dlerror() tells of the last one.
    void *handle = nullptr;
    try {
        for (const std::string &path : BareNameTries(fileName)) {
            handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle != nullptr) break;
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

// dladdr, RTLD_NOLOAD and RTLD_NODELETE are no part of POSIX, but glibc,
// musl, macOS and the BSDs all have them.
bool PinModuleContaining(const void *address) noexcept {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
    // A second reference, taken without loading anything and marked never
    // to be unloaded; it is never released either.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace halvic::platform
