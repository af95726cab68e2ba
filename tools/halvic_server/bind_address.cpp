#include "bind_address.h"

#include <vector>

namespace halvic::server {

bool ResolveBindAddress(const std::string &host, std::uint16_t port,
                        platform::SocketAddress &out, std::string &error) {
    if (platform::ParseNumericAddress(host, port, out)) return true;
    std::vector<platform::SocketAddress> found;
    if (!platform::ResolveHost(host, port, found, error)) return false;
    out = found.front();
    return true;
}

}  // namespace halvic::server
