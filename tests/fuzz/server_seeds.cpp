// halvic-server's two fuzzers' inputs: seeds built from the captured
// client traffic and named regression inputs (each a hostile case the server
// must survive).
#include <string>

#include "seed_files.h"
#include "vector_file.h"

namespace halvic::fuzz_seeds {


namespace {

using halvic::testing::Bytes;
using halvic::testing::Concat;
using halvic::testing::Description;

Bytes Text(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Device as sender 0, ping as type 0, then `count` pings.
Bytes Pings(int count) {
    Bytes out = Concat({Description(-1, 0, "iOS0"), Description(-2, 0, "vrpn_Base ping_message")});
    for (int i = 0; i < count; ++i) out = Concat({out, halvic::testing::Message(0, 0, {})});
    return out;
}

}  // namespace

void WriteServerSessionInputs(const fs::path &seeds, const fs::path &regressions) {
    using halvic::testing::LoadWireVector;
    const auto v = [](const char *prefix) { return LoadWireVector(prefix).bytes; };
    // What a stock client sends on a direct TCP connection and on a call-back.
    const Bytes direct = Concat({v("02"), v("11"), v("07"), v("13")});
    const Bytes calledBack = Concat({v("02"), v("05"), v("07")});
    Write(seeds, "captured-direct-tcp-whole", Concat({SessionHead(false, {255, 255, 255}, {0, 0, 0, 0}), direct}));
    Write(seeds, "captured-direct-tcp-byte-by-byte", Concat({SessionHead(false, {0, 0, 0}, {1, 0, 0, 0}), direct}));
    Write(seeds, "captured-call-back-with-reports",
          Concat({SessionHead(false, {23, 40, 7}, {0x0b, 0x63, 0xe4, 0xff}), calledBack}));
    Write(seeds, "captured-pings-then-text-slow-reader",
          Concat({SessionHead(true, {31, 31, 31}, {0x17, 0x2f, 0x07, 0x37}), v("11"), v("07"), v("07"), v("13")}));

    const Bytes cookie = halvic::testing::Cookie();
    Write(regressions, "cookie-major-differs",
          Concat({SessionHead(false, {255, 255, 255}, {0, 0, 0, 0}), halvic::testing::Cookie("vrpn: ver. 08.38")}));
    Write(regressions, "cookie-bad-log-mode",
          Concat({SessionHead(false, {255, 255, 255}, {0, 0, 0, 0}), halvic::testing::Cookie("vrpn: ver. 07.38", '7')}));
    Write(regressions, "cookie-log-mode-3-then-log-description",
          Concat({SessionHead(false, {2, 200, 200}, {1, 1, 1, 1}), halvic::testing::Cookie("vrpn: ver. 07.38", '3'),
                  halvic::testing::Message(3, -4, Concat({Bytes{0, 0, 0, 4, 0, 0, 0, 4}, Text("/tmp"),
                                                          Bytes{0}, Text("/tmp"), Bytes{0}}))}));
    Write(regressions, "length-below-header",
          Concat({SessionHead(true, {255, 255, 255}, {0, 0, 0, 0}), halvic::testing::RawHeader(10, 0, 0)}));
    Write(regressions, "length-above-largest-message",
          Concat({SessionHead(true, {255, 255, 255}, {0, 0, 0, 0}), halvic::testing::RawHeader(24 + 70000, 0, 0)}));
    Write(regressions, "type-below-lowest-system-type",
          Concat({SessionHead(true, {255, 255, 255}, {0, 0, 0, 0}), halvic::testing::Message(0, -2000, {})}));
    Write(regressions, "description-id-2000", Concat({SessionHead(true, {255, 255, 255}, {0, 0, 0, 0}),
                                                     Description(-2, 2000, "iOS0")}));
    Write(regressions, "description-huge-name-length",
          Concat({SessionHead(true, {255, 255, 255}, {0, 0, 0, 0}),
                  halvic::testing::Message(0, -1, halvic::testing::DescriptionPayload(0x7fff0000u, "iOS0"))}));
    // A client that pings and never reads, while reports are coalesced
    // between the pongs (the queue limit itself is a unit test: reaching it
    // takes inputs too long for a fuzzer).
    Write(regressions, "pings-between-coalesced-reports",
          Concat({SessionHead(true, {255, 255, 255}, {0x07, 0x07, 0x07, 0x07}), Pings(300)}));
    // Reports coalesced while the message being sent is half out.
    Write(regressions, "coalescing-mid-message",
          Concat({SessionHead(true, {0, 0, 0}, {0x5f, 0x3f, 0x27, 0x1f}), Bytes(400, 0)}));
    Write(regressions, "disconnect-then-ping-for-forgotten-names",
          Concat({SessionHead(true, {255, 255, 255}, {1, 1, 1, 1}), Pings(1),
                  halvic::testing::Message(0, -5, {}), halvic::testing::Message(0, 0, {})}));
}

void WriteConnectRequestInputs(const fs::path &seeds, const fs::path &regressions) {
    Write(seeds, "captured-udp-connect-request", halvic::testing::LoadWireVector("01").bytes);
    Write(seeds, "loopback-request", Text(std::string("127.0.0.1 55333") + '\0'));
    Write(seeds, "named-host-request", Text(std::string("attacker.example 20399") + '\0'));

    Write(regressions, "port-1023", Text(std::string("127.0.0.1 1023") + '\0'));
    Write(regressions, "port-beyond-32-bits", Text(std::string("127.0.0.1 99999999999999999999") + '\0'));
    Write(regressions, "ipv6-literal", Text(std::string("::1 4000") + '\0'));
    Write(regressions, "nul-before-port", Text(std::string("127.0.0.1") + '\0' + " 4000"));
    Write(regressions, "blanks-to-the-199th-byte",
          Text("127.0.0.1 4000" + std::string(185, ' ') + "junk past what is read"));
    Write(regressions, "short-ipv4-form", Text(std::string("127.1 4000") + '\0'));
    Write(regressions, "control-bytes-in-host", Text(std::string("127.0.0.1\x1b[2J 4000") + '\0'));
}

}  // namespace halvic::fuzz_seeds
