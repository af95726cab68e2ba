// Runs one of our built programs as a child process with piped standard
// input, output and error, for end-to-end tests. Bounded waits only.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace halvic::testing {

// The argument list that starts `program` with `args` the way ChildProcess
// does: through the emulator of a cross build tested under qemu-user unless
// `hostProgram`. For tests that must fork and exec by themselves. Throws
// std::runtime_error when a program to be emulated cannot be run.
std::vector<std::string> ProgramCommandLine(const std::string &program,
                                            const std::vector<std::string> &args,
                                            bool hostProgram = false);

class ChildProcess {
public:
    struct Options {
        std::string workingDirectory;        // empty: inherit
        std::vector<std::string> extraEnv;   // "NAME=value", added to ours
        // A program of the build machine itself (/bin/sh), started as it
        // is. Without it the program is taken for one of this build's own,
        // which a cross build tested under qemu-user starts through qemu.
        bool hostProgram = false;
    };

    // Starts `program` with `args`. Throws std::runtime_error on failure.
    ChildProcess(const std::string &program, const std::vector<std::string> &args);
    ChildProcess(const std::string &program, const std::vector<std::string> &args,
                 const Options &options);
    ~ChildProcess();  // kills (SIGKILL) and reaps the child if it still runs

    void writeStdin(const std::string &text);
    void closeStdin();

    // Waits until standard output contains `text` (true) or time runs out.
    bool waitForOutput(const std::string &text, std::chrono::milliseconds timeout);
    // The same for standard error. Its reader runs apart from the output's:
    // a line written to standard error before one on standard output may
    // reach the test after it, so a test that saw the output line waits
    // for the error line instead of reading errors() at once.
    bool waitForErrors(const std::string &text, std::chrono::milliseconds timeout);
    std::string output() const;  // standard output so far
    std::string errors() const;  // standard error so far

    // Waits for the exit; returns the exit code (0-255), -1 on time-out, or
    // 128 + signal number when a signal ended it.
    int wait(std::chrono::milliseconds timeout);

    void stop();      // SIGSTOP
    void resume();    // SIGCONT
    void terminate(); // SIGTERM
    int pid() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvic::testing
