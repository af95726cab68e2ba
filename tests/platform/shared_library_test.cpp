#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include "loader_report.h"

namespace {

using namespace halvic::platform;
using halvic::testing::LoaderReport;

TEST(SharedLibrary, LoadsBesideTheProgramByBareNameAndFindsExports) {
    SharedLibrary *library = OpenSharedLibrary(SharedLibraryFileName("HalvicTestModule"));
    ASSERT_NE(library, nullptr) << LoaderReport("HalvicTestModule");
    auto answer = reinterpret_cast<int (*)(int)>(FindSymbol(library, "HalvicTestModule_Answer"));
    ASSERT_NE(answer, nullptr) << LoaderReport("HalvicTestModule_Answer");
    EXPECT_EQ(answer(20), 41);
    EXPECT_EQ(FindSymbol(library, "HalvicTestModule_NoSuchExport"), nullptr);
    EXPECT_FALSE(LoaderReport("HalvicTestModule_NoSuchExport").empty());
    CloseSharedLibrary(library);
}

TEST(SharedLibrary, MissingLibraryFailsWithLoaderText) {
    const std::string name = SharedLibraryFileName("HalvicNoSuchLibrary");
    EXPECT_EQ(OpenSharedLibrary(name), nullptr);
    const std::string error = LoaderReport(name);
    EXPECT_NE(error.find("HalvicNoSuchLibrary"), std::string::npos) << error;
}

TEST(SharedLibrary, EmptyNameIsRefusedRatherThanOpeningTheProgram) {
    EXPECT_EQ(OpenSharedLibrary(""), nullptr);
    EXPECT_FALSE(LoaderReport("an empty name").empty());
}

TEST(SharedLibrary, NullArgumentsAreHarmless) {
    EXPECT_EQ(FindSymbol(nullptr, "x"), nullptr);
    CloseSharedLibrary(nullptr);
}

}  // namespace
