// Not in VRPN: where the layer's diagnostic lines go, for a program that
// offers its users the choice (the library's HALVIC_DIAGNOSTICS).
#pragma once

#include <string>

namespace halvic::vrpn {

enum class DiagnosticsDestination {
    StandardError,   // the default
    StandardOutput,
    Nowhere,         // nothing is printed
    File,            // appended to a path, each line with a time stamp
};

// Where every later line goes. For File, `path` is opened now (a FIFO or a
// named pipe works too); when it cannot be, or is not an absolute path,
// lines go to standard error and the first of them says why. Thread-safe;
// a path already open stays open.
void DirectDiagnostics(DiagnosticsDestination destination, const std::string &path);

// For a line of the program using the layer rather than a diagnostic (the
// library's start lines, newline included): appended to the file the lines
// go to (time-stamped), on standard output otherwise, nothing when nothing
// is printed. Never waits: a line that cannot be written at once is dropped
// and counted on the next diagnostic line that gets through.
void WriteProgramLine(const char *line);

// One diagnostic line saying why an address cannot be used: `why` is the
// text of the exception vrpn_Analog_Remote threw (it names the address).
// Never held back: it explains a start line, which comes at every start.
void DiagnoseRefusedAddress(const char *why);

}  // namespace halvic::vrpn
