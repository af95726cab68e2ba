// Other Unix: no portable way to read another process's CPU time.
#include "process_cpu.h"

namespace halvic::testing {

double ProcessCpuSeconds(int) { return -1; }

}  // namespace halvic::testing
