#include "child_process.h"
#include "child_process_output.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace halvic::testing {

using Clock = std::chrono::steady_clock;

namespace {

std::string ErrnoText(const std::string &what, int error) {
    return what + ": " + std::strerror(error);
}

void ClosePipe(int &fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

struct Pipe {
    int read = -1, write = -1;
    void open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(ErrnoText("pipe", errno));
        read = AboveStandard(fds[0]);
        write = AboveStandard(fds[1]);
    }
    // A pipe end numbered 0-2 (our own standard streams closed) would be
    // overwritten by the child's dup2 calls; move it out of the way.
    static int AboveStandard(int fd) {
        if (fd > 2) return fd;
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) throw std::runtime_error(ErrnoText("fcntl", errno));
        ::close(fd);
        return moved;
    }
    void closeBoth() {
        ClosePipe(read);
        ClosePipe(write);
    }
};

// Our environment with `extra` ("NAME=value") added, replacing same names.
std::vector<std::string> MergedEnvironment(const std::vector<std::string> &extra) {
    std::vector<std::string> result;
    auto nameOf = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
    for (char **e = environ; e && *e; ++e) {
        std::string entry(*e);
        bool replaced = std::any_of(extra.begin(), extra.end(),
                                    [&](const std::string &x) { return nameOf(x) == nameOf(entry); });
        if (!replaced) result.push_back(entry);
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

// The emulator of a cross build (qemu-user and its arguments), empty in a
// native one. The kernel cannot run a foreign binary by itself (there is
// no binfmt_misc to count on), so this build's programs start through it.
const char *const kProgramLauncher[] = {HALVIC_PROGRAM_LAUNCHER nullptr};

}  // namespace

std::vector<std::string> ProgramCommandLine(const std::string &program,
                                            const std::vector<std::string> &args,
                                            bool hostProgram) {
    std::vector<std::string> line;
    if (!hostProgram) {
        for (const char *const *word = kProgramLauncher; *word != nullptr; ++word) {
            line.emplace_back(*word);
        }
    }
    if (!line.empty() && ::access(program.c_str(), X_OK) != 0) {
        // The emulator would start and only then fail, as a plain exit
        // code; report it the way a failing execve is reported.
        throw std::runtime_error(ErrnoText("cannot start " + program, errno));
    }
    line.push_back(program);
    line.insert(line.end(), args.begin(), args.end());
    return line;
}

struct ChildProcess::Impl {
    pid_t pid = -1;
    bool reaped = false;
    int exitCode = -1;
    int stdinFd = -1;
    ChildOutput output;

    void readLoop(int fd, ChildOutput::Stream stream) {
        char buffer[4096];
        while (!output.stopping()) {
            pollfd entry{fd, POLLIN, 0};
            int rc = ::poll(&entry, 1, 50);
            if (rc < 0 && errno != EINTR) break;
            if (rc <= 0) continue;
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            output.append(stream, buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        output.end(stream);
    }

    // Reaps the child if it has ended; true once it has.
    bool tryReap() {
        if (reaped) return true;
        int status = 0;
        pid_t rc = ::waitpid(pid, &status, WNOHANG);
        if (rc == 0) return false;
        if (rc < 0 && errno == EINTR) return false;
        reaped = true;
        if (rc < 0) exitCode = -1;
        else if (WIFEXITED(status)) exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) exitCode = 128 + WTERMSIG(status);
        return true;
    }

    void signal(int number) {
        if (!reaped && pid > 0) ::kill(pid, number);
    }
};

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args)
    : ChildProcess(program, args, Options{}) {}

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args,
                           const Options &options)
    : impl_(std::make_unique<Impl>()) {
    // Everything the child needs is built before fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<std::string> argStrings = ProgramCommandLine(program, args, options.hostProgram);
    std::vector<char *> argv;
    for (std::string &a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = MergedEnvironment(options.extraEnv);
    std::vector<char *> envp;
    for (std::string &e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char *directory = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();

    Pipe in, out, err, status;
    try {
        in.open();
        out.open();
        err.open();
        status.open();  // carries errno from the child when exec fails
    } catch (...) {
        in.closeBoth();
        out.closeBoth();
        err.closeBoth();
        status.closeBoth();
        throw;
    }

    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        in.closeBoth();
        out.closeBoth();
        err.closeBoth();
        status.closeBoth();
        throw std::runtime_error(ErrnoText("fork", e));
    }
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies, so only 0-2 survive exec.
        if (::dup2(in.read, 0) < 0 || ::dup2(out.write, 1) < 0 || ::dup2(err.write, 2) < 0 ||
            (directory && ::chdir(directory) != 0)) {
            int e = errno;
            (void)!::write(status.write, &e, sizeof e);
            ::_exit(127);
        }
        // The test runner may ignore or block signals; the child starts clean.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        int e = errno;
        (void)!::write(status.write, &e, sizeof e);
        ::_exit(127);
    }

    ClosePipe(in.read);
    ClosePipe(out.write);
    ClosePipe(err.write);
    ClosePipe(status.write);
    int childErrno = 0;
    ssize_t n;
    do {
        n = ::read(status.read, &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    ClosePipe(status.read);
    impl_->pid = pid;
    if (n > 0) {
        ClosePipe(in.write);
        ClosePipe(out.read);
        ClosePipe(err.read);
        int ignored;
        ::waitpid(pid, &ignored, 0);
        impl_->reaped = true;
        throw std::runtime_error(ErrnoText("cannot start " + program, childErrno));
    }
    impl_->stdinFd = in.write;
    Impl *impl = impl_.get();
    int outFd = out.read, errFd = err.read;
    impl->output.startReader(ChildOutput::Out, [impl, outFd] { impl->readLoop(outFd, ChildOutput::Out); });
    impl->output.startReader(ChildOutput::Err, [impl, errFd] { impl->readLoop(errFd, ChildOutput::Err); });
}

ChildProcess::~ChildProcess() {
    if (!impl_) return;
    ClosePipe(impl_->stdinFd);
    if (!impl_->tryReap()) {
        ::kill(impl_->pid, SIGKILL);
        int status;
        while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
        }
        impl_->reaped = true;
    }
    impl_->output.stopReaders(std::chrono::milliseconds(200));
}

void ChildProcess::writeStdin(const std::string &text) {
    if (impl_->stdinFd < 0) throw std::runtime_error("child's standard input is closed");
    // A child that has exited makes the write raise SIGPIPE: block it on
    // this thread and take back any that became pending, instead of
    // touching the process-wide setting.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    std::size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        ssize_t n = ::write(impl_->stdinFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (error == EPIPE) {
        timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (error != 0) throw std::runtime_error(ErrnoText("write to child's standard input", error));
}

void ChildProcess::closeStdin() { ClosePipe(impl_->stdinFd); }

bool ChildProcess::waitForOutput(const std::string &text, std::chrono::milliseconds timeout) {
    return impl_->output.waitForOutput(text, timeout);
}

bool ChildProcess::waitForErrors(const std::string &text, std::chrono::milliseconds timeout) {
    return impl_->output.waitFor(ChildOutput::Err, text, timeout);
}

std::string ChildProcess::output() const { return impl_->output.text(ChildOutput::Out); }

std::string ChildProcess::errors() const { return impl_->output.text(ChildOutput::Err); }

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!impl_->tryReap()) {
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Let the readers take in what the child wrote just before it ended,
    // so output() is complete once wait() has returned: until both pipes
    // have ended, which a busy machine may hold up for a while. Only a
    // grandchild that keeps them open makes this wait run out.
    impl_->output.waitForEnds(kReadersFinish);
    return impl_->exitCode;
}

void ChildProcess::stop() { impl_->signal(SIGSTOP); }
void ChildProcess::resume() { impl_->signal(SIGCONT); }
void ChildProcess::terminate() { impl_->signal(SIGTERM); }
int ChildProcess::pid() const { return impl_->pid; }

}  // namespace halvic::testing
