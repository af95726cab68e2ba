// The CPU time a child process has used so far, for tests that tell a
// process that sleeps from one that spins.
#pragma once

namespace halvic::testing {

// Seconds of CPU (user and system) process `pid` has used, or a negative
// value where this system does not tell.
double ProcessCpuSeconds(int pid);

}  // namespace halvic::testing
