// Replays the wire decoder fuzzer's named regression inputs and its seed
// corpus through the fuzz body; a broken invariant aborts the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wire_decoder_body.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> FilesIn(const fs::path &dir) {
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> ReadAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

void ReplayDirectory(const char *dir, std::size_t atLeast) {
    const auto files = FilesIn(dir);
    ASSERT_GE(files.size(), atLeast) << dir;
    for (const auto &file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto bytes = ReadAll(file);
        // An exactly sized heap copy, so sanitizer builds see any over-read.
        std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
        halvic::fuzz::RunWireDecoder(exact.data(), exact.size());
    }
}

}  // namespace

TEST(WireDecoderFuzzRegressions, NamedInputsPassTheFuzzChecks) {
    ReplayDirectory(HALVIC_FUZZ_REGRESSIONS_DIR, 10);
}

TEST(WireDecoderFuzzRegressions, SeedCorpusPassesTheFuzzChecks) {
    ReplayDirectory(HALVIC_FUZZ_SEEDS_DIR, 13);
}
