// Stands in for Drovet in a test's program folder: asks the loader for the
// library by the same bare names, through the same platform call and with
// the same run path, and prints which file it got, calling nothing in it.
// Exit 0 with the path when one loads, 1 when none does. A test that needs
// "no library found" asks this first: a Drovet that finds one dials 3883.
#include <cstdio>
#include <string>

#include "halvic.h"
#include "platform/shared_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

std::string LoadedFrom(halvic::platform::SharedLibrary *library) {
#ifdef _WIN32
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(reinterpret_cast<HMODULE>(library), path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return std::string(path, length);
#else
    // dladdr is on every system with dlopen; it needs an address in the
    // file, and a stand-in library may lack some of the four.
    for (const char *name : {"Halvic_ReadDevice", "Halvic_SetupDevice", "Halvic_StartDevice",
                             "Halvic_StopDevice"}) {
        Dl_info info;
        void *address = halvic::platform::FindSymbol(library, name);
        if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fname != nullptr)
            return info.dli_fname;
    }
#endif
    return "a file whose path the loader does not tell";
}

}  // namespace

int main() {
    using namespace halvic::platform;
    SharedLibrary *library = OpenFirstSharedLibrary(SharedLibraryFileNames("Halvic", HALVIC_VERSION_MAJOR));
    if (library == nullptr) return 1;
    std::printf("%s\n", LoadedFrom(library).c_str());
    return 0;
}
