#include "broken_output.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"
#include "nonblocking_pipe.h"

namespace halvic::testing {

using Clock = std::chrono::steady_clock;

BrokenOutputRun RunWithBrokenOutput(const std::string &program, const std::vector<std::string> &args,
                                    BrokenOutput output, const std::string &input,
                                    const std::string &workingDirectory,
                                    std::chrono::milliseconds timeout) {
    BrokenOutputRun run;
    // Built before fork: only async-signal-safe calls may follow it.
    std::vector<std::string> command = ProgramCommandLine(program, args);
    std::vector<char *> argv;
    for (std::string &word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    int in[2], err[2], out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
    if (output == BrokenOutput::FullDevice) {
        out[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (pipe2(out, O_CLOEXEC) == 0) {
        close(out[0]);  // the reader is gone before the first write
    }
    if (out[1] < 0) return run;
    // Small enough for the pipe to take whole before the child starts.
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return run;
    close(in[1]);

    const pid_t pid = fork();
    if (pid == 0) {
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
        signal(SIGPIPE, SIG_IGN);  // inherited through exec, as from such a parent
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(err[0]);
        return run;
    }
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    bool ended = false;
    while (!ended) {
        ReadSome(err[0], run.errors, std::chrono::milliseconds(20));
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended && Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(err[0]);
            return run;
        }
    }
    for (char buffer[4096];;) {
        const ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.errors.append(buffer, static_cast<std::size_t>(n));
    }
    close(err[0]);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace halvic::testing
