// What the live view needs from the terminal, one implementation per OS:
// whether standard output is one, its size, and ending the program on
// Ctrl+C only after the view has given the terminal back.
#pragma once

namespace halvic::monitor {

// Whether standard output (or error) is a terminal.
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();

// Lets the terminal interpret the view's escape sequences (a no-op on
// POSIX). False when it cannot.
bool EnableTerminalSequences();

struct TerminalSize {
    int columns = 80;
    int rows = 24;
};
// The size of the terminal on standard output; 80 x 24 when unknown.
TerminalSize CurrentTerminalSize();

// From now on Ctrl+C, SIGTERM and a hang-up only raise a flag, so the view
// can restore the terminal before the program ends.
void CatchInterrupts();
bool Interrupted();
// Ends the program the way the interrupt would have (same exit status).
[[noreturn]] void EndAsInterrupted();

}  // namespace halvic::monitor
