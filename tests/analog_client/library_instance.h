// Whether a library file is still loaded in this process after its last
// handle was closed: the Halvic library pins itself while a thread of its
// own may still run its code (a writer for a regular file, an abandoned name
// lookup), and then keeps all it holds for the next test that loads it.
// Per system: library_instance_posix.cpp, library_instance_windows.cpp.
#pragma once

#include <string>

namespace halvic::testing {

bool StaysLoaded(const std::string &path);

}  // namespace halvic::testing
