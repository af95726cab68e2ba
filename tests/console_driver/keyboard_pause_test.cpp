// The keyboard pause on string streams: what a user has to type to end the
// first and the second pause, and what each pause leaves unread.
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "keyboard_pause.h"

namespace halvic::console {
namespace {

struct PauseCase {
    const char *name;
    std::string input;
    int pauses;             // calls in a row on the same stream
    std::string unread;     // what the last call left on the stream
    bool reachedEndOfInput; // true: a terminal would still be waiting
};

// Test names in listings instead of the bytes of the case.
void PrintTo(const PauseCase &c, std::ostream *out) {
    *out << c.name;
}

const std::string kLongLine(100000, 'x');

class KeyboardPauseTest : public ::testing::TestWithParam<PauseCase> {};

TEST_P(KeyboardPauseTest, ConsumesExactlyWhatThePauseNeeds) {
    const PauseCase &c = GetParam();
    std::istringstream in(c.input);
    std::ostringstream out;
    for (int i = 0; i < c.pauses; ++i) WaitForLetter(in, out);

    EXPECT_EQ(in.eof(), c.reachedEndOfInput);
    in.clear();
    const std::string unread{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(unread, c.unread);

    std::string prompts;
    for (int i = 0; i < c.pauses; ++i) prompts += "Enter a letter to end!\n";
    EXPECT_EQ(out.str(), prompts);
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, KeyboardPauseTest,
    ::testing::Values(
        // First pause: the first line is thrown away whatever it holds.
        PauseCase{"FirstNeedsASecondLine", "42\n", 1, "", true},
        PauseCase{"FirstEndsOnSecondLineNumber", "anything at all\n7\nafter\n", 1,
                  "\nafter\n", false},
        PauseCase{"FirstSkipsEmptyAndBlankLines", "a\n\n\n  \t\n7\nafter\n", 1, "\nafter\n",
                  false},
        PauseCase{"FirstEndsOnALetterAndLeavesItsLine", "a\nq rest\nafter\n", 1,
                  "q rest\nafter\n", false},
        PauseCase{"FirstDiscardsALongLineWhole", kLongLine + "\n5\nafter\n", 1, "\nafter\n",
                  false},
        PauseCase{"FirstTakesASignedNumber", "a\n-12 tail\n", 1, " tail\n", false},
        // Second pause: what is left of the line that ended the first one
        // goes at once, so one more line ends it.
        PauseCase{"SecondAfterANumberNeedsOneLine", "a\n7\n8\nafter\n", 2, "\nafter\n",
                  false},
        PauseCase{"SecondAfterALetterNeedsOneLine", "a\nq\nz\nafter\n", 2, "z\nafter\n",
                  false},
        PauseCase{"SecondDropsTheRestOfTheEndingLine", "a\n7 more words\n9\n", 2, "\n",
                  false},
        PauseCase{"SecondStillWaitsWithoutALine", "a\n7\n", 2, "", true},
        // End of input: every pause returns at once, also after a failure.
        PauseCase{"EmptyInputEndsBothPauses", "", 2, "", true},
        PauseCase{"EndAfterAFailedReadEndsTheNextPause", "a\nq", 2, "", true}),
    [](const ::testing::TestParamInfo<PauseCase> &info) { return info.param.name; });

}  // namespace
}  // namespace halvic::console
