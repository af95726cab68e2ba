// Drovet with a standard output that takes nothing: the run goes as usual
// (the pauses still end it), but it says that its output was lost and ends
// with status 1 instead of 0.
#include <string>

#include <gtest/gtest.h>

#include "broken_output.h"
#include "drovet_run.h"

namespace {

using namespace drovet_test;
using halvic::testing::BrokenOutput;

class DrovetLostOutput : public ::testing::TestWithParam<BrokenOutput> {};

TEST_P(DrovetLostOutput, IsSaidAndEndsWithStatusOne) {
    ProgramFolder folder(FIXTURE_RECORDING_PATH);
    // The fixture's own lines go to the same standard output.
    const auto run = halvic::testing::RunWithBrokenOutput(
        folder.program().string(), {}, GetParam(), "one\ntwo\nthree\nfour\n", folder.root().string());
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    const std::string why =
        GetParam() == BrokenOutput::FullDevice ? "No space left on device" : "Broken pipe";
    EXPECT_NE(run.errors.find("Drovet: cannot write to standard output: " + why), std::string::npos)
        << run.errors;
}

INSTANTIATE_TEST_SUITE_P(Sinks, DrovetLostOutput,
                         ::testing::Values(BrokenOutput::FullDevice, BrokenOutput::ClosedPipe),
                         [](const auto &info) {
                             return info.param == BrokenOutput::FullDevice ? "FullDevice"
                                                                           : "ClosedPipe";
                         });

}  // namespace
