// Writes the inputs of all four fuzzers into fuzz/seeds/<fuzzer> and
// fuzz/regressions/<fuzzer>. The outputs are committed; rerun after
// changing any *_seeds.cpp here:
//   halvic_make_fuzz_seeds fuzz
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "seed_files.h"

namespace halvic::fuzz_seeds {

void Write(const fs::path &dir, const std::string &name, const Bytes &bytes) {
    fs::create_directories(dir);
    const std::string path = (dir / name).string();
    std::FILE *out = std::fopen(path.c_str(), "wb");
    bool written = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out != nullptr && std::fclose(out) != 0) written = false;
    if (!written) throw std::runtime_error("cannot write " + path);
}

Bytes SessionHead(bool withCookie, const Bytes &chunks, const Bytes &keys) {
    Bytes head;
    head.reserve(1 + chunks.size() + keys.size());
    head.push_back(withCookie ? 1 : 0);
    for (std::uint8_t key : chunks) head.push_back(key);
    for (std::uint8_t key : keys) head.push_back(key);
    return head;
}

}  // namespace halvic::fuzz_seeds

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <fuzz directory>\n", argv[0]);
        return 2;
    }
    namespace seeds = halvic::fuzz_seeds;
    try {
        const seeds::fs::path fuzz = argv[1];
        const auto in = [&](const char *fuzzer) { return fuzz / "seeds" / fuzzer; };
        const auto regressions = [&](const char *fuzzer) { return fuzz / "regressions" / fuzzer; };
        seeds::WriteWireDecoderInputs(in("fuzz_wire_decoder"), regressions("fuzz_wire_decoder"));
        seeds::WriteServerSessionInputs(in("fuzz_server_session"), regressions("fuzz_server_session"));
        seeds::WriteConnectRequestInputs(in("fuzz_connect_request"), regressions("fuzz_connect_request"));
        seeds::WriteClientSessionSeeds(in("fuzz_client_session"));
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
