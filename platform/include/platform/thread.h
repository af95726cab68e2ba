// Threads, sleeping and timer resolution: the few scheduling services the
// library and the console program need, one implementation per OS.
#pragma once

namespace halvic::platform {

// A thread procedure takes one pointer-sized argument and ends with 0.
using ThreadProc = unsigned (*)(void *argument);

// Opaque: a started thread that has not been waited for yet.
struct Thread;

// Starts `proc(argument)` at once on a new thread with the default stack.
// Returns nullptr when the thread cannot be started. Never throws.
Thread *StartThread(ThreadProc proc, void *argument) noexcept;

// Starts `proc(argument)` on a thread that nobody waits for: what the system
// keeps for it is released when it ends. For work a caller must be able to
// walk away from (a name lookup the resolver holds for seconds); whatever
// it touches must outlive it. False when it cannot be started.
bool StartDetachedThread(ThreadProc proc, void *argument) noexcept;

// Blocks without time-out until the thread has ended, then releases what
// the system kept for it. Accepts nullptr (does nothing).
void WaitForThread(Thread *thread) noexcept;

// Suspends the calling thread for at least `milliseconds`, or for the
// system's shortest sleep where that is longer.
void SleepMilliseconds(unsigned milliseconds) noexcept;

// Asks for 1 ms scheduler granularity for as long as a run lasts. Calls nest;
// each Raise is balanced by one Restore, and a Restore with no raise in force
// does nothing. The system is asked only where sleeps are coarse (Windows).
void RaiseTimerResolution() noexcept;
// True when it ended a raise in force; false when none was (nothing done).
// The result is for the tests of the nesting: callers have nothing to do
// with it.
bool RestoreTimerResolution() noexcept;

}  // namespace halvic::platform
