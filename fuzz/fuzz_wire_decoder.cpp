// libFuzzer entry for the wire decoder; the checks live in
// wire_decoder_body.h so ordinary test builds replay the regressions too.
// Run from a scratch corpus seeded with the committed inputs, e.g.
//   mkdir corpus && cp fuzz/seeds/fuzz_wire_decoder/* fuzz/regressions/fuzz_wire_decoder/* corpus
//   fuzz_wire_decoder -max_total_time=60 -max_len=4096 corpus
// A crash it finds becomes a named file in regressions/fuzz_wire_decoder/.
#include <cstddef>
#include <cstdint>

#include "wire_decoder_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    halvic::fuzz::RunWireDecoder(data, size);
    return 0;
}
