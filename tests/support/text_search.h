// Reading what a program wrote: a file whole, its lines, how often a text stands in it
// (tests that check a diagnostic is said exactly once), and the library's
// start line, which the library's, Drovet's and the diagnostics' tests all
// look for.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace halvic::testing {

// What the library prints when a start begins a run.
inline const std::string kStartLine = "Good! VRPN Analog connection Created\n";

// The whole of the file at `path`, bytes as they are; empty when it cannot
// be read.
inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of `text` without their line ends; a last line without one
// counts too.
inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Only the lines that have their line end: output read while the program
// still writes may end in a line not yet whole.
inline std::vector<std::string> CompleteLines(const std::string &text) {
    const std::size_t lastEnd = text.rfind('\n');
    return lastEnd == std::string::npos ? std::vector<std::string>{}
                                        : Lines(text.substr(0, lastEnd + 1));
}

// How often `needle` stands in `text`, overlapping ones included.
inline std::size_t Occurrences(const std::string &text, const std::string &needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace halvic::testing
