// Drovet takes no command-line arguments: it behaves the same whatever it is
// started with.
#include "driver_sequence.h"

int main() {
    return halvic::console::RunDriverSequence();
}
