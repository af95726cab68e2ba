// Windows: a stop is a console event (Ctrl-C, Ctrl-Break, the window closed).
#include "stop_signal.h"

#include <atomic>

#include <windows.h>

namespace halvic::server {

namespace {

std::atomic<bool> stopFlag{false};

BOOL WINAPI OnConsoleEvent(DWORD) {
    stopFlag = true;
    return TRUE;
}

}  // namespace

void InstallStopHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool StopRequested() { return stopFlag.load(); }

}  // namespace halvic::server
