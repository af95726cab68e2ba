// Holding SIGPIPE back from one thread for one write. A write to a pipe or
// stream whose reader has gone raises SIGPIPE, which by default ends the
// whole process; where the system has no per-call way to say no, the
// signal is blocked for this thread around the write and, when the write
// raised it, taken before it is let through again. The process's own
// settings for the signal are never touched.
#pragma once

#include <cerrno>

#include <pthread.h>
#include <signal.h>

namespace halvic::platform {

class SigpipeHold {
public:
    SigpipeHold() {
        sigemptyset(&pipeOnly_);
        sigaddset(&pipeOnly_, SIGPIPE);
        held_ = pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_) == 0;
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // One already waiting is somebody else's, and is let through.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }

    // Ends the hold; `writeError` is the errno of the write, 0 if it worked.
    ~SigpipeHold() {
        if (!held_) return;
        const int saved = errno;
        if (writeError_ == EPIPE && !wasPending_) {
            // A SIGPIPE may also have been dropped at once (an ignored
            // signal need not stay pending), so it is taken only when it is
            // there: sigwait would otherwise wait for the next one.
            sigset_t pending;
            sigemptyset(&pending);
            int signal = 0;
            if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1)
                sigwait(&pipeOnly_, &signal);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = saved;
    }

    // The errno of the write held, or 0 when it worked.
    void wrote(int error) { writeError_ = error; }

    SigpipeHold(const SigpipeHold &) = delete;
    SigpipeHold &operator=(const SigpipeHold &) = delete;

private:
    sigset_t pipeOnly_{}, previous_{};
    bool held_ = false;
    bool wasPending_ = false;
    int writeError_ = 0;
};

}  // namespace halvic::platform
