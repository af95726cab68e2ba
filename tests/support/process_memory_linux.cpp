// Linux keeps a process's memory figures in /proc/PID/status.
#include "process_memory.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace halvic::testing {
namespace {

long StatusKiB(const std::string &statusPath, const char *field) {
    std::ifstream status(statusPath);
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return -1;
}

}  // namespace

long MemoryKiB(int pid, const char *field) {
    return StatusKiB("/proc/" + std::to_string(pid) + "/status", field);
}

long OwnMemoryKiB(const char *field) { return StatusKiB("/proc/self/status", field); }

}  // namespace halvic::testing
