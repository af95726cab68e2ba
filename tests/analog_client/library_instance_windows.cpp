#include "library_instance.h"

namespace halvic::testing {

// Never: a copy would have to be loaded by full path from beside the test
// program, where its libraries are, and one that pinned itself could not be
// deleted while the process lives. ctest runs each case in a process of its
// own, so there the first load of a process is the only one.
bool StaysLoaded(const std::string &) { return false; }

}  // namespace halvic::testing
