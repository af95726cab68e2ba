// Replays every fuzzer's named regression inputs and seed corpus through its
// fuzz body in every ordinary build, not only clang ones: a broken invariant
// aborts the test. Each fuzzer has a row for each of its two folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "client_session_body.h"
#include "connect_request_body.h"
#include "server_session_body.h"
#include "wire_decoder_body.h"

namespace fs = std::filesystem;

namespace {

struct Inputs {
    const char *name;    // the test's name
    const char *folder;  // below fuzz/
    void (*body)(const std::uint8_t *, std::size_t);
    std::size_t atLeast;  // fewer files means inputs went missing
};

const Inputs kInputs[] = {
    {"wire_decoder_regressions", "regressions/fuzz_wire_decoder", halvic::fuzz::RunWireDecoder, 10},
    {"wire_decoder_seeds", "seeds/fuzz_wire_decoder", halvic::fuzz::RunWireDecoder, 13},
    {"client_session_regressions", "regressions/fuzz_client_session",
     halvic::fuzz::RunClientSession, 1},
    {"client_session_seeds", "seeds/fuzz_client_session", halvic::fuzz::RunClientSession, 1},
    {"server_session_regressions", "regressions/fuzz_server_session",
     halvic::fuzz::RunServerSession, 1},
    {"server_session_seeds", "seeds/fuzz_server_session", halvic::fuzz::RunServerSession, 1},
    {"connect_request_regressions", "regressions/fuzz_connect_request",
     halvic::fuzz::RunConnectRequest, 1},
    {"connect_request_seeds", "seeds/fuzz_connect_request", halvic::fuzz::RunConnectRequest, 1},
};

void PrintTo(const Inputs &inputs, std::ostream *out) { *out << inputs.folder; }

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

class FuzzInputs : public ::testing::TestWithParam<Inputs> {};

TEST_P(FuzzInputs, KeepTheInvariants) {
    const fs::path dir = fs::path(HALVIC_FUZZ_DIR) / GetParam().folder;
    const auto files = FilesIn(dir);
    ASSERT_GE(files.size(), GetParam().atLeast) << dir;
    for (const auto &file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto bytes = ReadAll(file);
        // An exactly sized heap copy, so sanitizer builds see any over-read.
        std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
        GetParam().body(exact.data(), exact.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzzers, FuzzInputs, ::testing::ValuesIn(kInputs),
                         [](const ::testing::TestParamInfo<Inputs> &info) {
                             return std::string(info.param.name);
                         });

// A fuzzer's folder without a row would never be replayed.
TEST(FuzzInputFolders, EachHasARowInTheTable) {
    for (const char *kind : {"regressions", "seeds"}) {
        for (const auto &folder : fs::directory_iterator(fs::path(HALVIC_FUZZ_DIR) / kind)) {
            const std::string name = std::string(kind) + "/" + folder.path().filename().string();
            const bool listed = std::any_of(std::begin(kInputs), std::end(kInputs),
                                            [&](const Inputs &row) { return name == row.folder; });
            EXPECT_TRUE(listed) << name;
        }
    }
}

}  // namespace
