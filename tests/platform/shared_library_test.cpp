#include "platform/shared_library.h"

#include <gtest/gtest.h>

namespace {

using namespace halvic::platform;

TEST(SharedLibrary, LoadsBesideTheProgramByBareNameAndFindsExports) {
    SharedLibrary *library = OpenSharedLibrary(SharedLibraryFileName("HalvicTestModule"));
    ASSERT_NE(library, nullptr) << LastLoaderError();
    auto answer = reinterpret_cast<int (*)(int)>(FindSymbol(library, "HalvicTestModule_Answer"));
    ASSERT_NE(answer, nullptr) << LastLoaderError();
    EXPECT_EQ(answer(20), 41);
    EXPECT_EQ(FindSymbol(library, "HalvicTestModule_NoSuchExport"), nullptr);
    EXPECT_FALSE(LastLoaderError().empty());
    CloseSharedLibrary(library);
}

TEST(SharedLibrary, MissingLibraryFailsWithLoaderText) {
    const std::string name = SharedLibraryFileName("HalvicNoSuchLibrary");
    EXPECT_EQ(OpenSharedLibrary(name), nullptr);
    const std::string error = LastLoaderError();
    EXPECT_NE(error.find("HalvicNoSuchLibrary"), std::string::npos) << error;
}

TEST(SharedLibrary, EmptyNameIsRefusedRatherThanOpeningTheProgram) {
    EXPECT_EQ(OpenSharedLibrary(""), nullptr);
    EXPECT_FALSE(LastLoaderError().empty());
}

TEST(SharedLibrary, NullArgumentsAreHarmless) {
    EXPECT_EQ(FindSymbol(nullptr, "x"), nullptr);
    CloseSharedLibrary(nullptr);
}

}  // namespace
