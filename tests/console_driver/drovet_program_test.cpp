// The real program against stand-in libraries: binding failures, the order
// of its calls and texts, the keyboard pauses and where it finds the library.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drovet_run.h"

namespace {

using namespace drovet_test;
using halvic::testing::ChildProcess;
using namespace std::chrono_literals;

// For a wait that ends with what it waits for: a program started under Wine
// or qemu on a busy machine may take seconds to get going or to end.
constexpr auto kPatience = 30s;

const std::string kWithoutStopPath = FIXTURE_WITHOUT_STOP_PATH;  // two exports only
const std::string kRecordingPath = FIXTURE_RECORDING_PATH;       // all four, no network

// What the recording fixture and the program write together for a complete
// run, readout lines aside; `firstRunReads` says whether the first run read.
std::string RecordedRun(bool firstRunReads) {
    return kBindingLines +
           "fixture: SetupDevice iOS0@localhost 0 1 2 3 4 5 6\n"
           "fixture: StartDevice\n"
           "OK: Will start the thread... \n"
           "NEW RUN! \n" +
           kPrompt + "fixture: StopDevice (reads during the run: " +
           (firstRunReads ? "some" : "none") +
           ")\n"
           "fixture: StartDevice\n"
           "\n\n\nEnd! \n" +
           kPrompt + "fixture: StopDevice (reads during the run: none)\n";
}

const std::string kRecordedReadoutLine =
    "Buttons: -5 Angles (yaw, pitch, roll): 1e-05, 1e+06, -0 Deltas (X, Y, Z): 180, 0.1, 3.14159";

// Arguments are ignored: the failing runs below are started with some.
TEST(DrovetBindingTest, LibraryAbsentReportsTheLoadFailureAndWaitsForTwoLines) {
    ProgramFolder folder;
    // No folder layout keeps the loader from the system's own folders, and
    // a Drovet that loaded an installed library would dial 127.0.0.1:3883.
    const std::string installed = folder.libraryTheLoaderFinds();
    if (!installed.empty())
        GTEST_SKIP() << "a program with no library beside it still gets " << installed
                     << " from the system's loader (an installed Halvic?), so Drovet's "
                        "load failure cannot be shown on this machine";
    ChildProcess drovet = folder.start({"--help", "iOS0@elsewhere"});
    ASSERT_TRUE(drovet.waitForOutput(kPrompt, kPatience)) << drovet.output();
    drovet.writeStdin("a line that is thrown away\n");
    EXPECT_EQ(drovet.wait(300ms), -1) << "the first pause must need a second line";
    drovet.writeStdin("x\n");
    EXPECT_EQ(drovet.wait(kPatience), 255);
    EXPECT_EQ(drovet.output(), "Loading dll!\nError: Unable to load DLL\n" + kPrompt);
    EXPECT_EQ(drovet.errors(), "");
}

// The skip above is only as good as the stand-in's search.
TEST(DrovetBindingTest, LoaderProbeFindsTheLibraryWhereDrovetWould) {
    std::vector<ProgramFolder::Place> places = {ProgramFolder::Place::Beside};
#ifndef _WIN32
    places.push_back(ProgramFolder::Place::InstallLib);  // Windows looks beside the program only
#endif
    for (ProgramFolder::Place place : places) {
        ProgramFolder folder(kRecordingPath, place);
        const std::string found = folder.libraryTheLoaderFinds();
        std::error_code error;
        EXPECT_TRUE(fs::equivalent(found, folder.libraryPath(), error))
            << found << " instead of " << folder.libraryPath() << " " << error.message();
    }
}

TEST(DrovetBindingTest, MissingStopExportEndsTheLookupWithoutCallingTheLibrary) {
    ProgramFolder folder(kWithoutStopPath);
    ChildProcess drovet = folder.start({"unused"});
    drovet.writeStdin("one\ntwo\n");
    EXPECT_EQ(drovet.wait(kPatience), 255);
    EXPECT_EQ(drovet.output(),
              "Loading dll!\n"
              "OK: Able to load DLL\n"
              "OK: Able to find SetupDevice function\n"
              "OK: Able to find Start function\n"
              "Error: Unable to find Stop function\n" +
                  kPrompt);
    EXPECT_EQ(drovet.errors(), "");
}

struct MissingExportCase {
    const char *name;
    std::string fixture;
    std::string linesAfterLoading;  // the lookups up to and including the failed one
};

void PrintTo(const MissingExportCase &c, std::ostream *out) { *out << c.name; }

class DrovetMissingExportTest : public ::testing::TestWithParam<MissingExportCase> {};

// The last text reads "ReadADevice" on purpose: scripts match on it.
const MissingExportCase kMissingExportCases[] = {
    {"Setup", FIXTURE_MISSING_SETUP_PATH, "Error: Unable to find SetupDevice function\n"},
    {"Start", FIXTURE_MISSING_START_PATH,
     "OK: Able to find SetupDevice function\n"
     "Error: Unable to find Start function\n"},
    {"Read", FIXTURE_MISSING_READ_PATH,
     "OK: Able to find SetupDevice function\n"
     "OK: Able to find Start function\n"
     "OK: Able to find Stop function\n"
     "Error: Unable to find ReadADevice function\n"},
};

TEST_P(DrovetMissingExportTest, NamesTheMissingExportAndCallsNothing) {
    ProgramFolder folder(GetParam().fixture);
    ChildProcess drovet = folder.start();
    drovet.writeStdin("one\ntwo\n");
    EXPECT_EQ(drovet.wait(kPatience), 255);
    EXPECT_EQ(drovet.output(), "Loading dll!\nOK: Able to load DLL\n" +
                                   GetParam().linesAfterLoading + kPrompt);
    EXPECT_EQ(drovet.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Exports, DrovetMissingExportTest, ::testing::ValuesIn(kMissingExportCases),
                         [](const ::testing::TestParamInfo<MissingExportCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(DrovetSequenceTest, CallsTheLibraryInOrderAndPacesTheRunsByTheKeyboard) {
    ProgramFolder folder(kRecordingPath);
    ChildProcess drovet = folder.start();
    ASSERT_TRUE(drovet.waitForOutput(kRecordedReadoutLine + "\n", kPatience)) << drovet.output();

    // First pause: one line is thrown away whole, empty lines are skipped.
    drovet.writeStdin("12\n\n\n");
    EXPECT_EQ(drovet.wait(300ms), -1);
    EXPECT_EQ(drovet.output().find("fixture: StopDevice"), std::string::npos);
    drovet.writeStdin("go on\n");
    ASSERT_TRUE(drovet.waitForOutput("\n\n\nEnd! \n" + kPrompt, kPatience)) << drovet.output();

    // Second pause: the letter line that ended the first is gone; one more ends it.
    EXPECT_EQ(drovet.wait(300ms), -1);
    drovet.writeStdin("q\n");
    EXPECT_EQ(drovet.wait(kPatience), 0);

    const std::string output = drovet.output();
    EXPECT_EQ(WithoutReadout(output), RecordedRun(true));
    for (const std::string &line : ReadoutLines(output)) EXPECT_EQ(line, kRecordedReadoutLine);
    // The readout has ended before the second start.
    const std::size_t secondStart = output.rfind("fixture: StartDevice\n");
    EXPECT_EQ(output.find("Buttons: ", secondStart), std::string::npos);
    EXPECT_EQ(drovet.errors(), "");
}

TEST(DrovetSequenceTest, InputAtItsEndFromTheStartRunsTheWholeSequence) {
    ProgramFolder folder(kRecordingPath);
    ChildProcess drovet = folder.start();
    drovet.closeStdin();
    EXPECT_EQ(drovet.wait(kPatience), 0);
    // The first pause may end before the readout's first pass.
    const std::string rest = WithoutReadout(drovet.output());
    EXPECT_TRUE(rest == RecordedRun(true) || rest == RecordedRun(false)) << rest;
}

TEST(DrovetSequenceTest, FindsTheLibraryInTheInstallLayout) {
    ProgramFolder folder(kRecordingPath, ProgramFolder::Place::InstallLib);
    ChildProcess drovet = folder.start();
    drovet.closeStdin();
    EXPECT_EQ(drovet.wait(kPatience), 0);
    EXPECT_EQ(drovet.output().rfind(kBindingLines, 0), 0u) << drovet.output();
}

}  // namespace
