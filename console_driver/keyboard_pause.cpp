#include "keyboard_pause.h"

#include <istream>
#include <limits>
#include <ostream>

namespace halvic::console {

void WaitForLetter(std::istream &in, std::ostream &out) {
    out << "Enter a letter to end!\n";
    // A failed read (a letter) or end of input left by the previous pause
    // would otherwise make this one return at once.
    in.clear();
    // The largest count is the stream's own "no limit".
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    // Whether a number came, and which, does not matter: any input ends the
    // pause, and a failed read leaves its line for the next pause to discard.
    int ignored = 0;
    in >> ignored;
    static_cast<void>(ignored);
}

}  // namespace halvic::console
