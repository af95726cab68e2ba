// What every fuzz body shares: a broken invariant is said on standard error
// and aborts, so that libFuzzer keeps the input and the replay test fails;
// and the one way the session bodies cut their input into calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace halvic::fuzz {

[[noreturn]] inline void InvariantBroken(const char *body, const char *what) {
    std::fprintf(stderr, "%s invariant broken: %s\n", body, what);
    std::abort();
}

// Chunk key k gives k + 1 bytes for k < 192, otherwise (k - 191) * 512
// bytes: single bytes and whole buffers are both reached.
inline std::size_t ChunkLength(std::uint8_t key) {
    return key < 192 ? std::size_t{key} + 1 : std::size_t(key - 191) * 512;
}

}  // namespace halvic::fuzz
