// The captured VRPN byte vectors (hex dumps) as bytes, for tests and tools.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvic::testing {

struct WireVector {
    std::string fileName;               // e.g. "10-analog-report-tcp.txt"
    std::string caption;                // first line without the leading '#'
    std::vector<std::uint8_t> bytes;
};

// Where the vector files live: $HALVIC_WIRE_VECTORS when set, otherwise the
// shared directory next to the source checkout.
std::string WireVectorDirectory();

// Parses the dump format: a '#' caption line, then lines of a 4-digit hex
// offset, up to 16 hex bytes and an ASCII column between bars. Throws
// std::runtime_error when offsets are not contiguous or a byte is not hex.
WireVector ParseWireVector(std::string_view text, const std::string &fileName = "");

// Loads the vector whose file name starts with `prefix` (e.g. "04" or the
// whole file name). Throws std::runtime_error when none or several match.
WireVector LoadWireVector(const std::string &prefix);

// Every vector file, sorted by name.
std::vector<WireVector> LoadAllWireVectors();

}  // namespace halvic::testing
