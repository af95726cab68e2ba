// The captured VRPN traffic (tests/data/vrpn-captures) as bytes, for tests
// and tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvic::testing {

struct WireVector {
    std::string fileName;               // e.g. "10-report-tcp.bin"
    std::string caption;                // what the manifest says it holds
    std::vector<std::uint8_t> bytes;
};

// Where the captures live: $HALVIC_WIRE_VECTORS when set, otherwise the
// folder inside this source tree.
std::string WireVectorDirectory();

// Loads the capture whose file name starts with `prefix` (e.g. "04" or the
// whole file name). Throws std::runtime_error when none or several match,
// or when the file is missing or not the size its manifest line states.
WireVector LoadWireVector(const std::string &prefix);

// Every capture the manifest lists, in its order (sorted by file name).
std::vector<WireVector> LoadAllWireVectors();

// The file names in the manifest, for checking the folder against it.
std::vector<std::string> ListedWireVectorFiles();

}  // namespace halvic::testing
