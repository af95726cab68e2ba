// Run-time loading of a shared library by bare file name, one implementation
// per OS. The loader's standard search applies (beside the program, then the
// system's paths); a name with a folder in it is loaded as it stands. Where
// a bare name's search may miss the program's own folder (Linux under a
// sanitizer, whose dlopen interceptor hides the program's run path), that
// folder is tried after the standard search (loader_paths.h).
#pragma once

#include <string>
#include <vector>

namespace halvic::platform {

struct SharedLibrary;  // opaque handle of a loaded library

// The platform's file name for a library called `baseName`:
// "libHalvic.so" on Linux, "Halvic.dll" on Windows.
std::string SharedLibraryFileName(const char *baseName);

// The file names to ask the loader for, in order, for a library called
// `baseName` whose ABI is `abiVersion`: first the run-time name, the one its
// run-time package installs alone (libHalvic.so.1, libHalvic.1.dylib), so a
// machine without the development files still finds it; then the
// development name (libHalvic.so). Windows has only "Halvic.dll".
std::vector<std::string> SharedLibraryFileNames(const char *baseName, int abiVersion);

// Loads the library of that bare file name; nullptr when it cannot be loaded.
// A failure leaves the system's own account of it where the system keeps
// it for this thread (dlerror(), GetLastError()), for whoever wants to say why.
SharedLibrary *OpenSharedLibrary(const std::string &fileName) noexcept;

// The first of `fileNames` that loads, tried in order as above; nullptr when
// none does (the system's account of the last refusal kept as above).
inline SharedLibrary *OpenFirstSharedLibrary(const std::vector<std::string> &fileNames) noexcept {
    for (const std::string &fileName : fileNames)
        if (SharedLibrary *library = OpenSharedLibrary(fileName)) return library;
    return nullptr;
}

// Address of the exported symbol `name`, or nullptr when there is none (the
// system's account of it kept as above).
void *FindSymbol(SharedLibrary *library, const char *name) noexcept;

// Releases the library. Accepts nullptr.
void CloseSharedLibrary(SharedLibrary *library) noexcept;

// Keeps the shared library that holds `address` loaded until the process
// ends, however often it is released after this: a thread nobody waits for
// may still be running its code. False when the system would not pin it
// (the program itself may say so; it is never unloaded anyway).
bool PinModuleContaining(const void *address) noexcept;

}  // namespace halvic::platform
