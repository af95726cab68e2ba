// Running one of our programs with a standard output that takes nothing,
// to see that it says so and fails instead of reporting success.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace halvic::testing {

enum class BrokenOutput {
    FullDevice,  // /dev/full: every write fails with "no space left"
    ClosedPipe,  // a pipe whose reader has gone, SIGPIPE ignored as a parent may leave it
    // A pipe that takes every write, but whose close fails with EIO, as a
    // file's on a network share may (where the last write is only checked
    // then): a seccomp filter in the child answers close(1) so.
    FailingClose,
};

inline void PrintTo(BrokenOutput output, std::ostream *out) {
    *out << (output == BrokenOutput::FullDevice   ? "FullDevice"
             : output == BrokenOutput::ClosedPipe ? "ClosedPipe"
                                                  : "FailingClose");
}

struct BrokenOutputRun {
    int exitCode = -1;  // 0-255, 128 + signal, or -1 when time ran out (then killed)
    std::string errors;  // its standard error
};

// Whether this build can make close(1) fail (a processor the filter knows),
// and the exit code of a child whose system would not take the filter.
bool CanFailCloseOfStandardOutput();
constexpr int kNoFilterHere = 125;

// Runs `program` (through the build's launcher) with `args`, `input` on
// standard input followed by its end, from `workingDirectory` (empty:
// ours), until it ends or `timeout` passes.
BrokenOutputRun RunWithBrokenOutput(const std::string &program, const std::vector<std::string> &args,
                                    BrokenOutput output, const std::string &input = "",
                                    const std::string &workingDirectory = "",
                                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace halvic::testing
