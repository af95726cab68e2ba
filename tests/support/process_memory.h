// How much memory a process holds, for the tests and benchmarks that bound
// it. Only Linux tells (process_memory_linux.cpp, from /proc); elsewhere
// every figure is unknown and the caller skips its check.
#pragma once

namespace halvic::testing {

// A figure of the process's status in KiB: "VmRSS" (resident now) or
// "VmHWM" (the peak of that); -1 when it is not known.
long MemoryKiB(int pid, const char *field);

// The same for this process.
long OwnMemoryKiB(const char *field);

}  // namespace halvic::testing
