// libFuzzer entry for halvic-server's per-client session; the checks live in
// server_session_body.h so ordinary test builds replay the regressions too.
#include <cstddef>
#include <cstdint>

#include "server_session_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    halvic::fuzz::RunServerSession(data, size);
    return 0;
}
