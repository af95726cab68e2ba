// Windows: the console through its own calls (virtual-terminal mode, buffer size, Ctrl-C handler).
#include "terminal.h"

#include <atomic>
#include <cstdio>

#include <io.h>
#include <windows.h>

namespace halvic::monitor {

namespace {

std::atomic<bool> caught{false};

BOOL WINAPI OnConsoleEvent(DWORD) {
    caught = true;
    return TRUE;
}

}  // namespace

bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool EnableTerminalSequences() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

TerminalSize CurrentTerminalSize() {
    TerminalSize size;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        size.columns = info.srWindow.Right - info.srWindow.Left + 1;
        size.rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    }
    return size;
}

void CatchInterrupts() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool Interrupted() { return caught.load(); }

void EndAsInterrupted() {
    // What Windows reports for a program ended by Ctrl+C.
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace halvic::monitor
