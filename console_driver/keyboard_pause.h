// The keyboard pause between the runs of the console program.
#pragma once

#include <iosfwd>

namespace halvic::console {

// Writes the prompt to `out` (no flush of its own: when `in` is std::cin it
// is tied to std::cout, which is flushed before anything is read), forgets
// any error state of `in`, discards the rest of the current input line, then
// reads one integer and ignores the outcome.
//
// What a user has to type follows from that: the first pause of a process
// needs two lines (the first is thrown away whole, then empty lines are
// skipped until one holds something); a later pause needs one, because the
// discard takes what was left of the line that ended the previous pause.
// A letter ends a pause as well as a number does. At end of input every
// pause returns at once.
void WaitForLetter(std::istream &in, std::ostream &out);

}  // namespace halvic::console
