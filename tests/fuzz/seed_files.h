// The fuzzers' committed inputs, all written by one program
// (make_fuzz_seeds.cpp) from the captured traffic and the test kit's byte
// builders, one source per fuzzer.
#pragma once

#include <filesystem>
#include <string>

#include "vrpn_bytes.h"

namespace halvic::fuzz_seeds {

namespace fs = std::filesystem;
using testing::Bytes;

// Writes `bytes` as dir/name, making the folder first.
void Write(const fs::path &dir, const std::string &name, const Bytes &bytes);

// The 8-byte head of both session fuzzers' inputs (fuzz/*_session_body.h):
// flags (bit 0: a valid cookie is put before the stream), three chunk keys
// (how the stream is cut), four keys for what happens between the pieces.
Bytes SessionHead(bool withCookie, const Bytes &chunks, const Bytes &keys);

// Each fuzzer's seeds and named regression inputs (each a hostile case the
// code must survive), into those folders.
void WriteWireDecoderInputs(const fs::path &seeds, const fs::path &regressions);
void WriteServerSessionInputs(const fs::path &seeds, const fs::path &regressions);
void WriteConnectRequestInputs(const fs::path &seeds, const fs::path &regressions);
// The client session's seeds; its regression inputs are kept as they were
// found (tests/fuzz/fuzz_regressions_test.cpp replays them).
void WriteClientSessionSeeds(const fs::path &seeds);

}  // namespace halvic::fuzz_seeds
