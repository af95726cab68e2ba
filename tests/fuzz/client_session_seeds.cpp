// The client session fuzzer's seeds: what a stock server sends, cut and
// timed in different ways (fuzz/client_session_body.h reads the 8-byte head).
#include "seed_files.h"
#include "vector_file.h"

namespace halvic::fuzz_seeds {

void WriteClientSessionSeeds(const fs::path &seeds) {
    using testing::Concat;
    const auto v = [](const char *prefix) { return testing::LoadWireVector(prefix).bytes; };
    // A direct TCP connection: the server's cookie, its descriptions, reports.
    const Bytes cookie = v("03"), descriptions = v("09"), report = v("10");
    Write(seeds, "captured-cookie-descriptions-report",
          Concat({SessionHead(false, {255, 255, 255}, {0, 0, 0, 0}), cookie, descriptions, report}));
    Write(seeds, "captured-byte-by-byte",
          Concat({SessionHead(false, {0, 0, 0}, {0, 0, 0, 0}), cookie, descriptions, report, report}));
    Write(seeds, "captured-then-silence",
          Concat({SessionHead(false, {192, 255, 255}, {0, 255, 255, 255}), cookie, descriptions,
                  report, report, report}));
    Write(seeds, "captured-with-our-cookie-and-pong",
          Concat({SessionHead(true, {0x57, 0x17, 0xc3}, {0x01, 0x00, 0x32, 0x00}), descriptions,
                  report, v("08"), report}));
}

}  // namespace halvic::fuzz_seeds
