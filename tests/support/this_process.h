// What a test looks at and changes in its own process: its threads, what
// reaches its standard output, its environment; and a free loopback port.
// Per system: this_process_linux.cpp, this_process_windows.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace halvic::testing {

// A port on 127.0.0.1 that was free a moment ago (bound, then closed).
std::uint16_t PickFreePort();

// Threads of this process right now.
std::size_t CountThreads();
// A thread that was just joined may stay listed for a moment: these wait for
// the count to settle, or to reach `expected`, within a bounded time.
std::size_t SettledThreadCount();
bool WaitForThreadCount(std::size_t expected, std::chrono::milliseconds timeout);

// Redirects file descriptor 1 to a temporary file until finish(), so that
// what the library prints can be compared byte for byte. finish() returns
// what was written to the descriptor, not what stdio still buffers.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    std::string finish();

private:
    struct Impl;
    Impl *impl_;
};

// Sets (or with nullptr removes) a variable of this process's environment
// the way a host does at run time: on Windows in the process environment
// block only, not in the C run time's copy.
void SetProcessEnvironment(const char *name, const char *value);

}  // namespace halvic::testing
