// The wire decoder fuzzer's inputs: the seed corpus (every captured vector
// as raw bytes, plus whole streams as a peer sends them after the cookie)
// and the named regression inputs (each a hostile case a decoder must
// survive).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "seed_files.h"
#include "vector_file.h"

namespace halvic::fuzz_seeds {


namespace {

using halvic::testing::Bytes;
using halvic::testing::Concat;
using halvic::testing::Cookie;
// The name-length field, then the body as is (NUL or none).
using halvic::testing::RawDescriptionPayload;

// One fixed time in every header, so that a rerun writes the same files.
constexpr halvic::vrpn::wire::Timestamp kSeedTime{0x6b253da6, 434956};

// A message whose length field says `length`, followed by `payload` as is
// (no padding added unless asked), so framing faults can be expressed.
Bytes RawMessage(std::uint32_t length, std::int32_t sender, std::int32_t type, const Bytes &payload) {
    return Concat({halvic::testing::RawHeader(length, sender, type, kSeedTime), payload});
}

Bytes Message(std::int32_t sender, std::int32_t type, const Bytes &payload) {
    return halvic::testing::Message(sender, type, payload, kSeedTime);
}

// `values` channel values 1.5, 2.5, ...
Bytes AnalogPayload(double count, std::size_t values) {
    return halvic::testing::AnalogPayload(count, halvic::testing::Ramp(values, 1.5));
}

Bytes Report(double count, std::size_t values) { return Message(1, 4, AnalogPayload(count, values)); }

void WriteSeeds(const fs::path &dir) {
    using halvic::testing::LoadWireVector;
    for (const auto &vector : halvic::testing::LoadAllWireVectors()) {
        Write(dir, fs::path(vector.fileName).replace_extension(".bin").string(), vector.bytes);
    }
    const auto v = [](const char *prefix) { return LoadWireVector(prefix).bytes; };
    Write(dir, "stream-server-to-client-direct-tcp.bin", Concat({v("03"), v("09"), v("08"), v("10")}));
    Write(dir, "stream-server-to-client-connect-request.bin", Concat({v("03"), v("04"), v("08")}));
    Write(dir, "stream-client-to-server.bin", Concat({v("02"), v("11"), v("07"), v("13")}));
}

void WriteRegressions(const fs::path &dir) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string good = std::string("Analog0") + '\0';
    const Bytes report7 = Report(7, 7);

    // Framing.
    Write(dir, "length-below-header.bin", RawMessage(23, 1, 4, Bytes(16, 0)));
    Write(dir, "length-zero.bin", RawMessage(0, 1, 4, Bytes(16, 0)));
    Write(dir, "length-above-limit.bin", RawMessage(24 + 64009, 1, 4, AnalogPayload(7, 7)));
    Write(dir, "length-max-uint32.bin", RawMessage(0xffffffffu, 1, 4, Bytes(8, 0)));
    Write(dir, "partial-header.bin", Bytes(report7.begin(), report7.begin() + 10));
    Write(dir, "partial-payload.bin", Bytes(report7.begin(), report7.begin() + 50));
    Write(dir, "partial-padding.bin",
          RawMessage(41, 0, -1, RawDescriptionPayload(13, std::string("VRPN Control") + '\0')));
    Write(dir, "datagram-trailing-garbage.bin", Concat({report7, Bytes(10, 0xEE)}));
    Write(dir, "largest-payload.bin", Message(1, 4, Bytes(64008, 0)));

    // Analog counts a client must not trust.
    Write(dir, "count-200-short-payload.bin", Report(200, 7));
    Write(dir, "count-200-full-payload.bin", Report(200, 200));
    Write(dir, "count-10-seven-values.bin", Report(10, 7));
    Write(dir, "count-negative.bin", Report(-5, 7));
    Write(dir, "count-nan.bin", Report(nan, 7));
    Write(dir, "count-fraction.bin", Report(6.9, 7));
    Write(dir, "count-infinite.bin", Report(inf, 7));
    Write(dir, "count-2pow32-plus-5.bin", Report(4294967301.0, 7));
    Write(dir, "count-negative-zero.bin", Report(-0.0, 0));
    Write(dir, "count-128-full-payload.bin", Report(128, 128));
    Write(dir, "count-129-full-payload.bin", Report(129, 129));
    Write(dir, "channel-values-nan-inf.bin",
          Message(1, 4, Concat({AnalogPayload(3, 0), AnalogPayload(nan, 0), AnalogPayload(-inf, 0),
                             AnalogPayload(-0.0, 0)})));

    // Descriptions.
    Write(dir, "description-short-payload.bin", Message(0, -1, Bytes{0, 0, 0}));
    Write(dir, "description-huge-name-length.bin", Message(0, -2, RawDescriptionPayload(0x7fff0000u, good)));
    Write(dir, "description-name-length-zero.bin", Message(0, -2, RawDescriptionPayload(0, good)));
    Write(dir, "description-missing-nul.bin", Message(0, -1, RawDescriptionPayload(8, "Analog0X")));
    Write(dir, "description-embedded-nul.bin",
          Message(0, -1, RawDescriptionPayload(8, std::string("Ana\0og0\0", 8))));
    Write(dir, "description-payload-101.bin",
          Message(0, -2, RawDescriptionPayload(97, std::string(96, 'n') + '\0')));
    Write(dir, "description-payload-100.bin",
          Message(0, -2, RawDescriptionPayload(96, std::string(95, 'n') + '\0')));
    Write(dir, "description-negative-id.bin", Message(-5, -1, RawDescriptionPayload(8, good)));
    Write(dir, "description-id-2000.bin", Message(2000, -2, RawDescriptionPayload(8, good)));

    // Cookies, with traffic after them.
    Write(dir, "cookie-no-nul.bin", Concat({Cookie(std::string(24, 'A')), report7}));
    Write(dir, "cookie-bad-log-mode.bin", Concat({Cookie("vrpn: ver. 07.38  5"), report7}));
    Write(dir, "cookie-minor-differs-then-report.bin", Concat({Cookie("vrpn: ver. 07.99  0"), report7}));
    Write(dir, "cookie-major-differs.bin", Concat({Cookie("vrpn: ver. 08.38  0"), report7}));
}

}  // namespace

void WriteWireDecoderInputs(const fs::path &seeds, const fs::path &regressions) {
    WriteSeeds(seeds);
    WriteRegressions(regressions);
}

}  // namespace halvic::fuzz_seeds
