// POSIX: the terminal through isatty and TIOCGWINSZ; interrupts are SIGINT, SIGTERM, SIGHUP.
#include "terminal.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include <sys/ioctl.h>
#include <unistd.h>

namespace halvic::monitor {

namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void OnInterrupt(int signal) { caught = signal; }

}  // namespace

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool EnableTerminalSequences() { return true; }

TerminalSize CurrentTerminalSize() {
    TerminalSize size;
    winsize window{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
        size.columns = window.ws_col;
        size.rows = window.ws_row;
    }
    return size;
}

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool Interrupted() { return caught != 0; }

void EndAsInterrupted() {
    const int signal = caught != 0 ? static_cast<int>(caught) : SIGINT;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace halvic::monitor
