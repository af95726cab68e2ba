#include "driver_sequence.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "halvic.h"
#include "keyboard_pause.h"
#include "platform/shared_library.h"
#include "platform/thread.h"
#include "readout.h"

namespace halvic::console {

namespace {

// The signatures come from the header's declarations; nothing is linked.
using SetupDeviceFunction = decltype(&::Halvic_SetupDevice);
using StartDeviceFunction = decltype(&::Halvic_StartDevice);
using StopDeviceFunction = decltype(&::Halvic_StopDevice);

struct ExportName {
    const char *symbol;
    const char *foundText;
    const char *missingText;
};

// Looked up in this order; a missing one ends the lookup. The last error
// text reads "ReadADevice": users' scripts may match on it, so it stays.
constexpr ExportName kExports[] = {
    {"Halvic_SetupDevice", "OK: Able to find SetupDevice function",
     "Error: Unable to find SetupDevice function"},
    {"Halvic_StartDevice", "OK: Able to find Start function",
     "Error: Unable to find Start function"},
    {"Halvic_StopDevice", "OK: Able to find Stop function",
     "Error: Unable to find Stop function"},
    {"Halvic_ReadDevice", "OK: Able to find ReadDevice function",
     "Error: Unable to find ReadADevice function"},
};
constexpr int kSetup = 0;
constexpr int kStart = 1;
constexpr int kStop = 2;
constexpr int kRead = 3;
constexpr int kExportCount = 4;

// The system's reason for the first failed write to standard output, taken
// at once: later calls (the loader's search among them) overwrite errno.
int outputError = 0;
bool outputFailed = false;

void NoteOutputFailure() {
    if (outputFailed || std::cout.good()) return;
    outputFailed = true;
    outputError = errno;
}

// Status texts end with a flush so they show at once even when standard
// output is a pipe; the run texts rely on the next flush.
void WriteStreamLine(const char *text) {
    errno = 0;
    std::cout << text << std::endl;
    NoteOutputFailure();
}

void WritePlainText(const char *text) {
    errno = 0;
    std::cout << text;
    NoteOutputFailure();
}

void Pause() {
    errno = 0;
    WaitForLetter(std::cin, std::cout);
    NoteOutputFailure();
}

// Exit status when standard output failed (a full disk, a closed pipe):
// what it shows of the run is incomplete. The run itself went as usual.
constexpr int kOutputFailed = 1;

// Whether everything written to standard output reached it; says why not
// on standard error.
bool OutputReached() {
    errno = 0;
    std::cout.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) std::cout.setstate(std::ios::badbit);
    NoteOutputFailure();
    int error = outputError;
    if (!outputFailed) {
        if (!readoutFailed.load()) return true;
        error = readoutError.load();
    }
    std::fprintf(stderr, "Drovet: cannot write to standard output%s%s\n", error != 0 ? ": " : "",
                 error != 0 ? std::strerror(error) : "");
    return false;
}

// Nothing of the library has been called, so nothing needs undoing; the
// library stays loaded until the process ends.
int FailureExit() {
    Pause();
    return -1;
}

template <typename Function>
Function Bound(void *address) {
    return reinterpret_cast<Function>(address);
}

}  // namespace

int RunDriverSequence() {
    WriteStreamLine("Loading dll!");
    // The run-time name first (libHalvic.so.1): the library's run-time
    // package installs that name alone, without the development link.
    platform::SharedLibrary *library = platform::OpenFirstSharedLibrary(
        platform::SharedLibraryFileNames("Halvic", HALVIC_VERSION_MAJOR));
    if (library == nullptr) {
        WriteStreamLine("Error: Unable to load DLL");
        return FailureExit();
    }
    WriteStreamLine("OK: Able to load DLL");

    void *addresses[kExportCount] = {};
    for (int i = 0; i < kExportCount; ++i) {
        addresses[i] = platform::FindSymbol(library, kExports[i].symbol);
        if (addresses[i] == nullptr) {
            WriteStreamLine(kExports[i].missingText);
            return FailureExit();
        }
        WriteStreamLine(kExports[i].foundText);
    }
    const auto setupDevice = Bound<SetupDeviceFunction>(addresses[kSetup]);
    const auto startDevice = Bound<StartDeviceFunction>(addresses[kStart]);
    const auto stopDevice = Bound<StopDeviceFunction>(addresses[kStop]);
    const auto readDevice = Bound<ReadDeviceFunction>(addresses[kRead]);

    // Channels 0 to 6 in the parameter order: buttons, yaw, pitch, roll,
    // deltaX, deltaY, deltaZ.
    setupDevice(kDeviceAddress, 0, 1, 2, 3, 4, 5, 6);
    readoutStop.store(false);
    readoutFailed.store(false);

    // First run, with the live readout.
    startDevice();
    WritePlainText("OK: Will start the thread... \n");
    // A readout that cannot be started costs only its lines.
    platform::Thread *readout =
        platform::StartThread(&ReadoutLoop, reinterpret_cast<void *>(readDevice));
    WritePlainText("NEW RUN! \n");
    Pause();
    // The library stops first; the readout goes on showing its last values
    // until it sees the flag, and has ended before the next start.
    stopDevice();
    readoutStop.store(true);
    if (readout != nullptr) platform::WaitForThread(readout);

    // Second run, without readout.
    startDevice();
    WritePlainText("\n\n\nEnd! \n");
    Pause();
    stopDevice();

    platform::CloseSharedLibrary(library);
    return OutputReached() ? 0 : kOutputFailed;
}

}  // namespace halvic::console
