// Writes the inputs of halvic-server's two fuzzers: seeds built from the
// captured client traffic and named regression inputs (each a hostile case
// the server must survive). The outputs are committed; rerun after changing
// this file:
//   halvic_make_server_seeds fuzz/seeds fuzz/regressions
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "vector_file.h"
#include "vrpn_bytes.h"

namespace fs = std::filesystem;

namespace {

using halvic::testing::Bytes;
using halvic::testing::Concat;
using halvic::testing::Description;

// The directory is made on demand and an old file is replaced whole, so a rerun needs no cleaning
// first. Binary mode keeps a 0x0a byte from being turned into two on Windows. A file that could
// not be opened also ends in the throw, as its stream is in a failed state already.
void Write(const fs::path &dir, const std::string &name, const Bytes &bytes) {
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

// Adds no terminator. A NUL already inside the string is kept, because the copy goes by the
// string's length.
Bytes Text(const std::string &text) { return Bytes(text.begin(), text.end()); }

// The session input's 8-byte head: flags, three chunk keys, four action keys.
Bytes Head(bool withCookie, Bytes chunks, Bytes actions) {
    // The lengths are not checked here: three chunk keys and four action keys must be passed, or
    // the stream would no longer begin at byte 8. In the regressions below, the flag is set for
    // the inputs that bring no Cookie() of their own.
    Bytes head{static_cast<std::uint8_t>(withCookie ? 1 : 0)};
    head.insert(head.end(), chunks.begin(), chunks.end());
    head.insert(head.end(), actions.begin(), actions.end());
    return head;
}

// Device as sender 0, ping as type 0, then `count` pings.
Bytes Pings(int count) {
    // Both descriptions must precede the pings, which name their sender and type by number only. A
    // count of 0 leaves just the descriptions.
    Bytes out = Concat({Description(-1, 0, "iOS0"), Description(-2, 0, "vrpn_Base ping_message")});
    for (int i = 0; i < count; ++i) out = Concat({out, halvic::testing::Message(0, 0, {})});
    return out;
}

// Each input is a head followed by the bytes the client sends. The files are written by name and
// none is deleted, so renaming an entry leaves the file of the old name in place.
void WriteSession(const fs::path &seeds, const fs::path &regressions) {
    using halvic::testing::LoadWireVector;
    const auto v = [](const char *prefix) { return LoadWireVector(prefix).bytes; };
    // What a stock client sends on a direct TCP connection and on a call-back.
    const Bytes direct = Concat({v("02"), v("11"), v("07"), v("13")});
    const Bytes calledBack = Concat({v("02"), v("05"), v("07")});
    // The same stream is written twice and differs only in the head: chunk keys of 255 here, of 0
    // in the next seed, so the fuzzer starts from both ways of delivery.
    Write(seeds, "captured-direct-tcp-whole", Concat({Head(false, {255, 255, 255}, {0, 0, 0, 0}), direct}));
    Write(seeds, "captured-direct-tcp-byte-by-byte", Concat({Head(false, {0, 0, 0}, {1, 0, 0, 0}), direct}));
    Write(seeds, "captured-call-back-with-reports",
          Concat({Head(false, {23, 40, 7}, {0x0b, 0x63, 0xe4, 0xff}), calledBack}));
    Write(seeds, "captured-pings-then-text-slow-reader",
          Concat({Head(true, {31, 31, 31}, {0x17, 0x2f, 0x07, 0x37}), v("11"), v("07"), v("07"), v("13")}));

    const Bytes cookie = halvic::testing::Cookie();
    // The three cookie cases leave the head's flag at 0, because the cookie is what they vary:
    // first the major version, 08 for 07, then the log mode, '7' and '3'.
    Write(regressions, "cookie-major-differs",
          Concat({Head(false, {255, 255, 255}, {0, 0, 0, 0}), halvic::testing::Cookie("vrpn: ver. 08.38")}));
    Write(regressions, "cookie-bad-log-mode",
          Concat({Head(false, {255, 255, 255}, {0, 0, 0, 0}), halvic::testing::Cookie("vrpn: ver. 07.38", '7')}));
    // The payload is two big-endian lengths of 4, then "/tmp" twice, each with a NUL its length
    // does not count: 4 + 4 + 5 + 5 = 18 bytes.
    Write(regressions, "cookie-log-mode-3-then-log-description",
          Concat({Head(false, {2, 200, 200}, {1, 1, 1, 1}), halvic::testing::Cookie("vrpn: ver. 07.38", '3'),
                  halvic::testing::Message(3, -4, Concat({Bytes{0, 0, 0, 4, 0, 0, 0, 4}, Text("/tmp"),
                                                          Bytes{0}, Text("/tmp"), Bytes{0}}))}));
    // A total length of 10 cannot even cover the header that carries it, which the next case
    // counts as 24 bytes.
    Write(regressions, "length-below-header",
          Concat({Head(true, {255, 255, 255}, {0, 0, 0, 0}), halvic::testing::RawHeader(10, 0, 0)}));
    // Only the header is written, not the 70000 bytes it announces, so the length field alone has
    // to decide the outcome.
    Write(regressions, "length-above-largest-message",
          Concat({Head(true, {255, 255, 255}, {0, 0, 0, 0}), halvic::testing::RawHeader(24 + 70000, 0, 0)}));
    Write(regressions, "type-below-lowest-system-type",
          Concat({Head(true, {255, 255, 255}, {0, 0, 0, 0}), halvic::testing::Message(0, -2000, {})}));
    Write(regressions, "description-id-2000", Concat({Head(true, {255, 255, 255}, {0, 0, 0, 0}),
                                                     Description(-2, 2000, "iOS0")}));
    // The length field claims 0x7fff0000 (2147418112) bytes while four characters follow. The
    // value still fits a signed 32-bit integer, so a check for negative lengths does not catch it.
    Write(regressions, "description-huge-name-length",
          Concat({Head(true, {255, 255, 255}, {0, 0, 0, 0}),
                  halvic::testing::Message(0, -1, halvic::testing::DescriptionPayload(0x7fff0000u, "iOS0"))}));
    // A client that pings and never reads, while reports are coalesced
    // between the pongs (the queue limit itself is a unit test: reaching it
    // takes inputs too long for a fuzzer).
    Write(regressions, "pings-between-coalesced-reports",
          Concat({Head(true, {255, 255, 255}, {0x07, 0x07, 0x07, 0x07}), Pings(300)}));
    // Reports coalesced while the message being sent is half out.
    Write(regressions, "coalescing-mid-message",
          Concat({Head(true, {0, 0, 0}, {0x5f, 0x3f, 0x27, 0x1f}), Bytes(400, 0)}));
    // The order is the case: Pings(1) describes sender 0 and type 0 and uses them once, the
    // disconnect follows, and the last ping uses the same numbers without describing them again.
    Write(regressions, "disconnect-then-ping-for-forgotten-names",
          Concat({Head(true, {255, 255, 255}, {1, 1, 1, 1}), Pings(1),
                  halvic::testing::Message(0, -5, {}), halvic::testing::Message(0, 0, {})}));
}

// These inputs are the request itself, with no head before it. The NUL is appended by hand where
// wanted, since a std::string made from a literal drops the literal's own terminator.
void WriteConnectRequests(const fs::path &seeds, const fs::path &regressions) {
    Write(seeds, "captured-udp-connect-request", halvic::testing::LoadWireVector("01").bytes);
    Write(seeds, "loopback-request", Text(std::string("127.0.0.1 55333") + '\0'));
    Write(seeds, "named-host-request", Text(std::string("attacker.example 20399") + '\0'));

    // 1023 is the last of the privileged ports, one below the first ordinary one.
    Write(regressions, "port-1023", Text(std::string("127.0.0.1 1023") + '\0'));
    // Twenty nines exceed 64 bits too (at most 18446744073709551615), so a wider integer type
    // alone does not hold this port.
    Write(regressions, "port-beyond-32-bits", Text(std::string("127.0.0.1 99999999999999999999") + '\0'));
    Write(regressions, "ipv6-literal", Text(std::string("::1 4000") + '\0'));
    // Anything reading this as a C string stops after the address and finds no port.
    Write(regressions, "nul-before-port", Text(std::string("127.0.0.1") + '\0' + " 4000"));
    Write(regressions, "blanks-to-the-199th-byte",
          Text("127.0.0.1 4000" + std::string(185, ' ') + "junk past what is read"));
    Write(regressions, "short-ipv4-form", Text(std::string("127.1 4000") + '\0'));
    // ESC [2J clears a terminal's screen, which would show if the host were printed unescaped.
    Write(regressions, "control-bytes-in-host", Text(std::string("127.0.0.1\x1b[2J 4000") + '\0'));
}

}  // namespace

// Exits with 2 on wrong usage and 1 when an input cannot be loaded or written; files written
// before the failure stay. Each fuzzer gets a subdirectory of its own under both directories.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <seeds directory> <regressions directory>\n", argv[0]);
        return 2;
    }
    try {
        const fs::path seeds = argv[1], regressions = argv[2];
        WriteSession(seeds / "fuzz_server_session", regressions / "fuzz_server_session");
        WriteConnectRequests(seeds / "fuzz_connect_request", regressions / "fuzz_connect_request");
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
