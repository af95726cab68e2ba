// Counting what a program wrote: tests that check a diagnostic is said
// exactly once look for it in captured output.
#pragma once

#include <cstddef>
#include <string>

namespace halvic::testing {

// How often `needle` stands in `text`, overlapping ones included.
inline std::size_t Occurrences(const std::string &text, const std::string &needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace halvic::testing
