// libFuzzer entry for the wire decoder; the checks live in
// wire_decoder_body.h so ordinary test builds replay the regressions too.
#include <cstddef>
#include <cstdint>

#include "wire_decoder_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    halvic::fuzz::RunWireDecoder(data, size);
    return 0;
}
