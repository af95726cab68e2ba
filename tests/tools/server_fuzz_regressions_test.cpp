// Runs halvic-server's fuzz bodies over their named regression inputs and
// seeds in every ordinary build (a broken invariant aborts the test).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "connect_request_body.h"
#include "server_session_body.h"

namespace {

using Body = void (*)(const std::uint8_t *, std::size_t);

// Feeds each regular file directly in the directory to body in one process. A missing directory
// makes the iterator throw, which gtest reports as a failure.
void RunAll(const std::string &directory, Body body) {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration order is unspecified; sorting keeps runs repeatable.
    std::sort(files.begin(), files.end());
    // Without this, an empty directory would pass having checked nothing. The assertion returns
    // from RunAll only, so the caller's next RunAll still runs.
    ASSERT_FALSE(files.empty()) << "no inputs in " << directory;
    for (const auto &file : files) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        // An empty file gives size 0 and possibly a null pointer, so body must accept both.
        body(bytes.data(), bytes.size());
    }
}

const std::string kFuzz = HALVIC_FUZZ_DIR;

TEST(ServerFuzzRegressions, SessionInputsKeepTheInvariants) {
    RunAll(kFuzz + "/regressions/fuzz_server_session", halvic::fuzz::RunServerSession);
    RunAll(kFuzz + "/seeds/fuzz_server_session", halvic::fuzz::RunServerSession);
}

TEST(ServerFuzzRegressions, ConnectRequestInputsKeepTheInvariants) {
    RunAll(kFuzz + "/regressions/fuzz_connect_request", halvic::fuzz::RunConnectRequest);
    RunAll(kFuzz + "/seeds/fuzz_connect_request", halvic::fuzz::RunConnectRequest);
}

}  // namespace
