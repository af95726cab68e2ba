// libFuzzer entry for halvic-server's UDP connect request parser; the checks
// live in connect_request_body.h so ordinary test builds replay the
// regressions too.
#include <cstddef>
#include <cstdint>

#include "connect_request_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    halvic::fuzz::RunConnectRequest(data, size);
    return 0;
}
