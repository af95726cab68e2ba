#include <new>

#include "thread_internal.h"

namespace halvic::platform {

Thread *StartThread(ThreadProc proc, void *argument) noexcept {
    if (proc == nullptr) return nullptr;
    auto *thread = new (std::nothrow) Thread;
    if (thread == nullptr) return nullptr;
    thread->proc = proc;
    thread->argument = argument;
    if (!LaunchThread(*thread)) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void WaitForThread(Thread *thread) noexcept {
    if (thread == nullptr) return;
    JoinThread(*thread);
    delete thread;
}

}  // namespace halvic::platform
