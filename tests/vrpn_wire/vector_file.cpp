#include "vector_file.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halvic::testing {

namespace fs = std::filesystem;

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

unsigned long ParseHex(const std::string &token, std::size_t maxDigits, const std::string &where) {
    if (token.empty() || token.size() > maxDigits) {
        throw std::runtime_error(where + ": bad hex token '" + token + "'");
    }
    unsigned long value = 0;
    for (char c : token) {
        const int d = HexDigit(c);
        if (d < 0) {
            throw std::runtime_error(where + ": bad hex token '" + token + "'");
        }
        value = value * 16 + static_cast<unsigned long>(d);
    }
    return value;
}

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open wire vector " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string WireVectorDirectory() {
    if (const char *over = std::getenv("HALVIC_WIRE_VECTORS"); over != nullptr && *over != '\0') {
        return over;
    }
    return HALVIC_WIRE_VECTORS_DIR;
}

WireVector ParseWireVector(std::string_view text, const std::string &fileName) {
    WireVector vector;
    vector.fileName = fileName;
    std::istringstream lines{std::string(text)};
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        const std::string where = fileName + ":" + std::to_string(lineNumber);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] == '#') {
            if (lineNumber == 1) {
                const std::size_t start = line.find_first_not_of("# ");
                vector.caption = start == std::string::npos ? "" : line.substr(start);
            }
            continue;
        }
        // The ASCII column may contain anything, hex-looking text included.
        const std::size_t bar = line.find('|');
        std::istringstream fields(line.substr(0, bar));
        std::string token;
        fields >> token;
        const unsigned long offset = ParseHex(token, 8, where);
        if (offset != vector.bytes.size()) {
            throw std::runtime_error(where + ": offset " + token + " does not follow byte " +
                                     std::to_string(vector.bytes.size()));
        }
        int count = 0;
        while (fields >> token) {
            if (token.size() != 2) {
                throw std::runtime_error(where + ": bad hex byte '" + token + "'");
            }
            vector.bytes.push_back(static_cast<std::uint8_t>(ParseHex(token, 2, where)));
            ++count;
        }
        if (count == 0 || count > 16) {
            throw std::runtime_error(where + ": expected 1 to 16 bytes, got " +
                                     std::to_string(count));
        }
    }
    return vector;
}

WireVector LoadWireVector(const std::string &prefix) {
    const fs::path dir(WireVectorDirectory());
    std::vector<fs::path> matches;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.compare(0, prefix.size(), prefix) == 0) {
            matches.push_back(entry.path());
        }
    }
    if (matches.size() != 1) {
        throw std::runtime_error("wire vector '" + prefix + "' in " + dir.string() + ": " +
                                 std::to_string(matches.size()) + " files match");
    }
    return ParseWireVector(ReadFile(matches[0]), matches[0].filename().string());
}

std::vector<WireVector> LoadAllWireVectors() {
    const fs::path dir(WireVectorDirectory());
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".txt") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<WireVector> all;
    for (const auto &file : files) {
        all.push_back(ParseWireVector(ReadFile(file), file.filename().string()));
    }
    return all;
}

}  // namespace halvic::testing
