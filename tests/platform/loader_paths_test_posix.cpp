// Where the POSIX loader looks for a library named without a folder: the
// system's own search first, then the folder of this very program, found
// without /proc on other systems. The folder must be this program's, not the
// current one, or a library planted there would be loaded instead.
#include <climits>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "loader_paths.h"

namespace {

std::string RealFolder(const char *path) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) return {};
    return std::string(resolved) + "/";
}

TEST(LoaderPaths, ABareNameIsTriedAsItIsThenInTheProgramsOwnFolder) {
    // Run from elsewhere, so that the current folder cannot pass for it.
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir("/"), 0);
    const std::vector<std::string> tries = halvic::platform::BareNameTries("libHalvicNone.so");
    ASSERT_EQ(chdir(previous), 0);

    ASSERT_EQ(tries.size(), 2u);
    EXPECT_EQ(tries[0], "libHalvicNone.so");
    EXPECT_EQ(tries[1], RealFolder(HALVIC_TEST_PROGRAM_DIR) + "libHalvicNone.so");
}

}  // namespace
