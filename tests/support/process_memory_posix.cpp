// No memory figures read here: only Linux's /proc is (process_memory_linux.cpp).
#include "process_memory.h"

namespace halvic::testing {

long MemoryKiB(int, const char *) { return -1; }

long OwnMemoryKiB(const char *) { return -1; }

}  // namespace halvic::testing
