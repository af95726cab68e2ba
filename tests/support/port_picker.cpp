// The picker of chosen ports: blocks held by a UDP socket on their first
// port, so that test processes side by side never share a port (see
// this_process.h for why that matters and what it leaves).
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "this_process.h"

namespace halvic::testing {

namespace {

// The numbers of the blocks lying wholly inside `ports` (block b is the
// ports b * kPortsPerBlock and the kPortsPerBlock - 1 after it).
PortRange BlocksWithin(PortRange ports) {
    if (ports.size() == 0) return {};
    const std::uint32_t first = (std::uint32_t(ports.first) + kPortsPerBlock - 1) / kPortsPerBlock;
    const std::uint32_t end = (std::uint32_t(ports.last) + 1) / kPortsPerBlock;
    if (first == 0 || first >= end) return {};
    return {std::uint16_t(first), std::uint16_t(end - 1)};
}

std::uint16_t PortTheSystemPicks() {
    platform::SocketAddress any;
    if (!platform::ParseNumericAddress("127.0.0.1", 0, any)) return 0;
    platform::Socket socket;
    std::string error;
    if (!socket.listen(any, 1, error)) return 0;
    platform::SocketAddress bound;
    if (!socket.localAddress(bound)) return 0;
    return bound.port();
}

std::uint32_t SeedOfThisProcess() {
    std::random_device device;
    std::seed_seq sequence{device(), device(),
                           std::uint32_t(std::chrono::steady_clock::now().time_since_epoch().count())};
    std::uint32_t value = 0;
    sequence.generate(&value, &value + 1);
    return value;
}

}  // namespace

struct PortPicker::Impl {
    PortRange blocks;
    std::uint32_t seed = 0;
    std::uint32_t blocksTried = 0;
    std::mutex mutex;
    std::vector<platform::Socket> holds;
    std::uint32_t head = 0;                    // first port of the block held last
    std::uint32_t nextInBlock = kPortsPerBlock;  // none left in it

    // Holds the next block on the walk that no one holds; false when every
    // block was tried once (its own earlier blocks are held by itself, so a
    // walk that comes round again skips them).
    bool holdNextBlock() {
        for (std::uint32_t n = 0; n < blocks.size(); ++n) {
            const std::uint32_t block = CandidatePort(blocks, seed, blocksTried++);
            platform::SocketAddress at;
            if (!platform::ParseNumericAddress("127.0.0.1", std::uint16_t(block * kPortsPerBlock), at))
                return false;
            platform::Socket hold;
            std::string error;
            if (!hold.bindUdp(at, error)) continue;
            holds.push_back(std::move(hold));
            head = block * kPortsPerBlock;
            nextInBlock = 1;
            return true;
        }
        return false;
    }
};

PortPicker::PortPicker(PortRange ports, std::uint32_t seed) : impl_(new Impl) {
    impl_->blocks = BlocksWithin(ports);
    impl_->seed = seed;
}

PortPicker::~PortPicker() { delete impl_; }

std::uint16_t PortPicker::pick() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Bounded: a few hundred ports taken in a row means something else is wrong.
    for (int tries = 0; tries < 500; ++tries) {
        if (impl_->nextInBlock == kPortsPerBlock && !impl_->holdNextBlock()) return 0;
        const std::uint16_t port = std::uint16_t(impl_->head + impl_->nextInBlock++);
        if (PortFreeForTcpAndUdp(port)) return port;
    }
    return 0;
}

std::uint16_t PickFreePort() {
    static const PortRange ports = ChoosablePorts(EphemeralPorts());
    if (ports.size() == 0) return PortTheSystemPicks();
    // Never destroyed: its holds must last as long as the process may still
    // bind a port it was given.
    static PortPicker *const picker = new PortPicker(ports, SeedOfThisProcess());
    return picker->pick();
}

}  // namespace halvic::testing
