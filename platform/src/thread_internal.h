// What the thread code of both systems shares, and the two calls that
// thread_posix.cpp / thread_windows.cpp provide for it.
#pragma once

#include "platform/thread.h"
#include "thread_system.h"

namespace halvic::platform {

// The system's handle plus what the trampoline needs; freed by WaitForThread.
struct Thread {
    ThreadHandle handle{};
    ThreadProc proc = nullptr;
    void *argument = nullptr;
};

// Starts `thread.proc(thread.argument)` on a new thread and sets its handle.
bool LaunchThread(Thread &thread) noexcept;

// Blocks until the thread has ended, then releases the system's handle.
void JoinThread(Thread &thread) noexcept;

// One request for finer timers, and its release; the shared code counts
// them. False when the system refused (nothing to release then).
bool RequestFineTimer() noexcept;
void ReleaseFineTimer() noexcept;

}  // namespace halvic::platform
