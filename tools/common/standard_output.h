// Standard output where a lost line is an error: a full disk, a closed pipe
// whose parent ignores SIGPIPE, a device that refuses. The tools' output is
// what their users keep (a recording, a port to connect to), so every write
// and flush is checked, and so is the final close.
#pragma once

#include <string>

namespace halvic::tools {

// Writes `text` and flushes it, so that a pipe sees it at once. False with
// the reason when any of it (or anything written before) was not taken.
bool WriteStandardOutput(const std::string &text, std::string &error);

// Flushes and closes standard output: the last chance to learn that data
// still buffered, or taken by the system but not yet stored, was lost.
// Nothing may be written to standard output after it.
bool CloseStandardOutput(std::string &error);

// Says "PROGRAM: cannot write to standard output: WHY" on standard error and
// returns `status`, the program's exit status for lost output.
int OutputFailed(const char *program, const std::string &why, int status);

// For a whole text such as --help: writes it and closes standard output.
// 0, or OutputFailed's `status` once it has said why.
int PrintAndClose(const char *program, const std::string &text, int status);

}  // namespace halvic::tools
