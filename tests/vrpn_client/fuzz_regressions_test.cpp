// Runs the session fuzz body over its named regression inputs and its
// seeds in every ordinary build (a broken invariant aborts the test).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client_session_body.h"

namespace {

std::vector<std::filesystem::path> FilesIn(const char *directory) {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void RunAll(const char *directory) {
    const std::vector<std::filesystem::path> files = FilesIn(directory);
    ASSERT_FALSE(files.empty()) << "no inputs in " << directory;
    for (const auto &file : files) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        halvic::fuzz::RunClientSession(bytes.data(), bytes.size());
    }
}

TEST(ClientSessionFuzzRegressions, NamedInputsKeepTheInvariants) {
    RunAll(HALVIC_SESSION_REGRESSIONS_DIR);
}

TEST(ClientSessionFuzzRegressions, SeedsKeepTheInvariants) { RunAll(HALVIC_SESSION_SEEDS_DIR); }

}  // namespace
