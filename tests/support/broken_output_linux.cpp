/*
 * Runs a program whose standard output is broken in a chosen way and collects its exit code and
 * standard error. The parent prepares the pipes and the whole input first, then forks; the child
 * wires up descriptors 0-2, adds a system call filter if the close is to fail, and execs. The
 * parent then alternates between draining the pipes and polling for the exit until the deadline.
 * Setup failures return the run early, without an exit code from a child.
 */
#include "broken_output.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include "child_process.h"
#include "nonblocking_pipe.h"

namespace halvic::testing {

using Clock = std::chrono::steady_clock;

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#elif defined(__s390x__)
constexpr unsigned kArch = AUDIT_ARCH_S390X;
#else
constexpr unsigned kArch = 0;  // no filter: the close succeeds
#endif

// In the child, just before exec: close(1) fails with EIO from now on,
// every other call is left alone. Async-signal-safe.
bool FailCloseOfStandardOutput() {
    if (kArch == 0) return false;
    // The two numbers ending a jump say how many instructions to skip on a match and on a
    // mismatch. The architecture is checked first because call numbers differ between
    // architectures. For close(1) all three comparisons match and EIO is returned; for close(2)
    // the last one skips to the final ALLOW.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The descriptor's low 32 bits, wherever the byte order puts them.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                 offsetof(seccomp_data, args) +
                     (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? sizeof(__u32) : 0)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process, so this must
    // come first.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

bool CanFailCloseOfStandardOutput() { return kArch != 0; }

BrokenOutputRun RunWithBrokenOutput(const std::string &program, const std::vector<std::string> &args,
                                    BrokenOutput output, const std::string &input,
                                    const std::string &workingDirectory,
                                    std::chrono::milliseconds timeout) {
    BrokenOutputRun run;
    // Built before fork: only async-signal-safe calls may follow it.
    std::vector<std::string> command = ProgramCommandLine(program, args);
    std::vector<char *> argv;
    // These pointers lead into the strings of `command`, which must stay unchanged until execv.
    for (std::string &word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    int in[2], err[2], out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
    // Writes to /dev/full fail with ENOSPC. With FailingClose the pipe keeps its reader, so writes
    // succeed and only the close fails.
    if (output == BrokenOutput::FullDevice) {
        out[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (pipe2(out, O_CLOEXEC) == 0 && output == BrokenOutput::ClosedPipe) {
        close(out[0]);  // the reader is gone before the first write
        out[0] = -1;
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
        // The filter survives execv, so it acts on the program itself; kNoFilterHere comes back as
        // the exit code.
        if (output == BrokenOutput::FailingClose && !FailCloseOfStandardOutput()) _exit(kNoFilterHere);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // As long as the parent held err[1], reading err[0] could never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Taken and thrown away, so that the child's writes never wait.
    if (out[0] >= 0) fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string discarded;
    if (pid < 0) {
        close(err[0]);
        return run;
    }
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    bool ended = false;
    while (!ended) {
        ReadSome(err[0], run.errors, std::chrono::milliseconds(20));
        if (out[0] >= 0) {
            discarded.clear();
            ReadSome(out[0], discarded, std::chrono::milliseconds(0));
        }
        ended = waitpid(pid, &status, WNOHANG) == pid;
        // On time-out the child is killed and reaped, and the run carries only the errors read so
        // far.
        if (!ended && Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(err[0]);
            if (out[0] >= 0) close(out[0]);
            return run;
        }
    }
    // Picks up what the child wrote between the last ReadSome and its exit.
    for (char buffer[4096];;) {
        const ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.errors.append(buffer, static_cast<std::size_t>(n));
    }
    close(err[0]);
    if (out[0] >= 0) close(out[0]);
    // An exit with 3 gives 3; death by SIGKILL gives 128 + 9 = 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace halvic::testing
