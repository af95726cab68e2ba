#include <dlfcn.h>

#include "library_instance.h"

namespace halvic::testing {

bool StaysLoaded(const std::string &path) {
    // Finds a loaded library by the name it was loaded with, loading nothing.
    void *handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

}  // namespace halvic::testing
