#include "this_process.h"

#include <algorithm>
#include <cstdlib>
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

std::optional<PortRange> ParsePortRange(const std::string &text) {
    const char *at = text.c_str();
    char *end = nullptr;
    const unsigned long first = std::strtoul(at, &end, 10);
    if (end == at || (*end != ' ' && *end != '\t')) return std::nullopt;
    at = end;
    const unsigned long last = std::strtoul(at, &end, 10);
    if (end == at) return std::nullopt;
    for (; *end != '\0'; ++end) {
        if (*end != ' ' && *end != '\t' && *end != '\n') return std::nullopt;
    }
    if (first == 0 || first > last || last > 65535) return std::nullopt;
    return PortRange{std::uint16_t(first), std::uint16_t(last)};
}

PortRange ChoosablePorts(PortRange ephemeral) {
    if (ephemeral.first > kLowestChosenPort &&
        std::uint32_t(ephemeral.first) - kLowestChosenPort >= kFewestChosenPorts) {
        return {kLowestChosenPort, std::uint16_t(ephemeral.first - 1)};
    }
    const std::uint32_t above = std::max<std::uint32_t>(ephemeral.last + 1u, kLowestChosenPort);
    if (above <= 65535 && 65536 - above >= kFewestChosenPorts) {
        return {std::uint16_t(above), 65535};
    }
    return {};
}

std::uint16_t CandidatePort(PortRange ports, std::uint32_t seed, std::uint32_t n) {
    const std::uint32_t size = ports.size();
    if (size == 0) return 0;
    return std::uint16_t(ports.first + (seed % size + n % size) % size);
}

bool PortFreeForTcpAndUdp(std::uint16_t port) {
    platform::SocketAddress at;
    if (!platform::ParseNumericAddress("127.0.0.1", port, at)) return false;
    platform::Socket tcp, udp;
    std::string error;
    return tcp.listen(at, 1, error) && udp.bindUdp(at, error);
}

}  // namespace halvic::testing
