#include "vector_file.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace halvic::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char *kManifest = "captures.txt";

struct ManifestEntry {
    std::string fileName;
    std::size_t size = 0;
    std::string caption;
};

// The manifest is what ties a file to its meaning; a capture that is
// truncated or swapped must fail loudly rather than feed a test the wrong
// bytes.
std::vector<ManifestEntry> ReadManifest(const fs::path &dir) {
    const fs::path path = dir / kManifest;
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string() +
                                 " (set HALVIC_WIRE_VECTORS to the captures folder)");
    }
    std::vector<ManifestEntry> entries;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream fields(line);
        ManifestEntry entry;
        std::string size;
        fields >> entry.fileName >> size;
        if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos) {
            throw std::runtime_error(path.string() + ":" + std::to_string(lineNumber) +
                                     ": expected '<file> <size> <caption>'");
        }
        entry.size = std::stoul(size);
        std::getline(fields >> std::ws, entry.caption);
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const ManifestEntry &a, const ManifestEntry &b) { return a.fileName < b.fileName; });
    return entries;
}

WireVector Load(const fs::path &dir, const ManifestEntry &entry) {
    const fs::path path = dir / entry.fileName;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open capture " + path.string());
    }
    WireVector vector{entry.fileName, entry.caption,
                      {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    if (vector.bytes.size() != entry.size) {
        throw std::runtime_error("capture " + path.string() + " holds " +
                                 std::to_string(vector.bytes.size()) + " bytes, its manifest line " +
                                 std::to_string(entry.size));
    }
    return vector;
}

}  // namespace

std::string WireVectorDirectory() {
    if (const char *over = std::getenv("HALVIC_WIRE_VECTORS"); over != nullptr && *over != '\0') {
        return over;
    }
    return HALVIC_WIRE_VECTORS_DIR;
}

WireVector LoadWireVector(const std::string &prefix) {
    const fs::path dir(WireVectorDirectory());
    std::vector<ManifestEntry> matches;
    for (const auto &entry : ReadManifest(dir)) {
        if (entry.fileName.compare(0, prefix.size(), prefix) == 0) matches.push_back(entry);
    }
    if (matches.size() != 1) {
        throw std::runtime_error("capture '" + prefix + "' in " + dir.string() + ": " +
                                 std::to_string(matches.size()) + " manifest lines match");
    }
    return Load(dir, matches[0]);
}

std::vector<WireVector> LoadAllWireVectors() {
    const fs::path dir(WireVectorDirectory());
    std::vector<WireVector> all;
    for (const auto &entry : ReadManifest(dir)) all.push_back(Load(dir, entry));
    return all;
}

std::vector<std::string> ListedWireVectorFiles() {
    std::vector<std::string> names;
    for (const auto &entry : ReadManifest(fs::path(WireVectorDirectory()))) {
        names.push_back(entry.fileName);
    }
    return names;
}

}  // namespace halvic::testing
