// libFuzzer entry for the client session state machine; the body lives in
// client_session_body.h so ordinary test builds replay the regressions too.
#include <cstddef>
#include <cstdint>

#include "client_session_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    halvic::fuzz::RunClientSession(data, size);
    return 0;
}
