#include "this_process.h"

#include <thread>

#include "platform/socket.h"

namespace halvic::testing {

std::size_t SettledThreadCount() {
    std::size_t previous = CountThreads();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::size_t now = CountThreads();
        if (now == previous) return now;
        previous = now;
    }
    return previous;
}

bool WaitForThreadCount(std::size_t expected, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (CountThreads() == expected) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::uint16_t PickFreePort() {
    platform::SocketAddress any;
    if (!platform::ParseNumericAddress("127.0.0.1", 0, any)) return 0;
    platform::Socket socket;
    std::string error;
    if (!socket.listen(any, 1, error)) return 0;
    platform::SocketAddress bound;
    if (!socket.localAddress(bound)) return 0;
    return bound.port();
}

}  // namespace halvic::testing
