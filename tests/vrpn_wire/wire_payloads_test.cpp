// Hostile and boundary payloads for the two decoders a client runs on
// untrusted input, and the encoders' refusal of what no peer accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "vrpn_bytes.h"
#include "wire.h"

namespace w = halvic::vrpn::wire;

namespace {

using halvic::testing::Bytes;
using halvic::testing::Concat;
using halvic::testing::RawDescriptionPayload;

// Count as a double, then `values` channel values, then `extra` bytes; the
// vector is exactly that long so any over-read shows under a sanitizer.
Bytes AnalogPayload(double count, std::size_t values, std::size_t extra = 0) {
    using halvic::testing::Ramp;
    return Concat({halvic::testing::AnalogPayload(count, Ramp(values, 0.5)), Bytes(extra, 0)});
}

Bytes Truncated(Bytes bytes, std::size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

std::string WithNul(const std::string &name) { return name + std::string(1, '\0'); }

std::uint32_t Len(const std::string &name) { return static_cast<std::uint32_t>(name.size() + 1); }

}  // namespace

TEST(WireAnalogReport, HostileCountsAreRefusedAndHonestOnesAccepted) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char *what;
        Bytes payload;
        bool accepted;
        int count;
    } cases[] = {
        {"count 10 with only 7 values", AnalogPayload(10, 7), false, 0},
        {"count 200 with 200 values", AnalogPayload(200, 200), false, 0},
        {"count 200 with 7 values", AnalogPayload(200, 7), false, 0},
        {"count -5", AnalogPayload(-5, 7), false, 0},
        {"count NaN", AnalogPayload(nan, 7), false, 0},
        {"count 6.9", AnalogPayload(6.9, 7), false, 0},
        {"count +inf", AnalogPayload(inf, 7), false, 0},
        {"count -inf", AnalogPayload(-inf, 7), false, 0},
        {"count 2^32+5", AnalogPayload(4294967301.0, 7), false, 0},
        {"count 129 with 129 values", AnalogPayload(129, 129), false, 0},
        {"count 128 with 128 values", AnalogPayload(128, 128), true, 128},
        {"count 0", AnalogPayload(0, 0), true, 0},
        {"count -0", AnalogPayload(-0.0, 0), true, 0},
        {"count 7 and a longer payload", AnalogPayload(7, 9, 5), true, 7},
        {"count 7 one byte short", Truncated(AnalogPayload(7, 7), 1), false, 0},
        {"empty payload", Bytes{}, false, 0},
        {"payload shorter than the count", Bytes(7, 0), false, 0},
    };
    for (const auto &c : cases) {
        int count = -1;
        double channels[w::kMaxChannels];
        EXPECT_EQ(w::DecodeAnalogReport(c.payload.data(), c.payload.size(), count, channels),
                  c.accepted)
            << c.what;
        if (c.accepted) {
            EXPECT_EQ(count, c.count) << c.what;
            for (int i = 0; i < count; ++i) EXPECT_EQ(channels[i], 0.5 + i) << c.what;
        }
    }
}

TEST(WireAnalogReport, SpecialValuesTravelBitForBit) {
    double values[w::kMaxChannels];
    for (int i = 0; i < w::kMaxChannels; ++i) values[i] = i * 1.25 - 40;
    values[0] = std::numeric_limits<double>::quiet_NaN();
    values[1] = -std::numeric_limits<double>::infinity();
    values[2] = -0.0;
    values[3] = std::numeric_limits<double>::denorm_min();
    std::uint64_t signallingBits = 0x7ff0000000000001ull;  // a NaN with a payload
    std::memcpy(&values[4], &signallingBits, sizeof signallingBits);

    std::uint8_t payload[w::AnalogPayloadSize(w::kMaxChannels)];
    w::EncodeAnalogPayload(payload, values, w::kMaxChannels);
    int count = 0;
    double decoded[w::kMaxChannels];
    ASSERT_TRUE(w::DecodeAnalogReport(payload, sizeof payload, count, decoded));
    ASSERT_EQ(count, w::kMaxChannels);
    EXPECT_EQ(std::memcmp(decoded, values, sizeof values), 0);
    EXPECT_EQ(payload[8], 0x7f);  // most significant byte first
}

// On the wire a report can start at any address: after a datagram's odd
// leading bytes, or wherever a caller's buffer lies. Every offset must give
// the same bytes and values; a typed load or store of a misaligned double
// or word shows here under the undefined-behaviour sanitizer, and as a trap
// on processors that require alignment.
TEST(WireAnalogReport, EncodesAndDecodesAtEveryAlignment) {
    const double values[3] = {-0.0, std::numeric_limits<double>::denorm_min(), 0.1};
    Bytes reference;
    w::AppendAnalogReport(reference, 3, 4, values, 3, {1700000000, 250000}, 9);
    for (std::size_t offset = 1; offset < 8; ++offset) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        // One allocation per offset, sized exactly, so the message ends at
        // the buffer's end.
        Bytes buffer(offset + reference.size(), 0xEE);
        std::uint8_t *at = buffer.data() + offset;
        w::EncodeMessage(at, {1700000000, 250000}, 3, 4, 9, reference.data() + w::kHeaderSize,
                         w::AnalogPayloadSize(3));
        EXPECT_EQ(Bytes(at, at + reference.size()), reference);

        w::Frame frame;
        ASSERT_EQ(w::ParseFrame(at, reference.size(), frame), w::FrameStatus::Complete);
        EXPECT_EQ(frame.header.sender, 3);
        EXPECT_EQ(frame.header.microseconds, 250000u);
        int count = 0;
        double decoded[w::kMaxChannels];
        ASSERT_TRUE(w::DecodeAnalogReport(frame.payload, frame.payloadLength, count, decoded));
        ASSERT_EQ(count, 3);
        EXPECT_EQ(std::memcmp(decoded, values, sizeof values), 0);

        w::EncodeAnalogPayload(at, values, 3);
        EXPECT_EQ(Bytes(at, at + w::AnalogPayloadSize(3)),
                  Bytes(reference.begin() + w::kHeaderSize,
                        reference.begin() + w::kHeaderSize + w::AnalogPayloadSize(3)));
    }
}

TEST(WireAnalogReport, EncoderRefusesCountsNoPeerCouldHold) {
    const double values[1] = {0};
    std::uint8_t out[w::AnalogPayloadSize(w::kMaxChannels)];
    EXPECT_THROW(w::EncodeAnalogPayload(out, values, -1), std::invalid_argument);
    EXPECT_THROW(w::EncodeAnalogPayload(out, values, w::kMaxChannels + 1), std::invalid_argument);
    Bytes message;
    EXPECT_THROW(w::AppendAnalogReport(message, 1, 4, values, 129, {}, 0), std::invalid_argument);
    EXPECT_TRUE(message.empty());
}

TEST(WireDescription, MalformedRecordsAreRefusedAndBoundariesHeld) {
    const std::string name95(95, 'n');
    const std::string name96(96, 'n');
    const struct {
        const char *what;
        Bytes payload;
        bool accepted;
        std::string name;
    } cases[] = {
        {"good name", RawDescriptionPayload(Len("Analog0"), WithNul("Analog0")), true, "Analog0"},
        {"empty payload", Bytes{}, false, ""},
        {"payload shorter than the length word", Bytes{0, 0, 0}, false, ""},
        {"length word only", RawDescriptionPayload(1, ""), false, ""},
        {"name length 0", RawDescriptionPayload(0, WithNul("Analog0")), false, ""},
        {"name length 0x7fff0000", RawDescriptionPayload(0x7fff0000u, WithNul("Analog0")), false, ""},
        {"name length 0xffffffff", RawDescriptionPayload(0xffffffffu, WithNul("Analog0")), false, ""},
        {"name length one past the payload", RawDescriptionPayload(Len("Analog0") + 1, WithNul("Analog0")),
         false, ""},
        {"missing NUL", RawDescriptionPayload(Len("Analog0"), "Analog0X"), false, ""},
        {"NUL inside the name", RawDescriptionPayload(8, std::string("Ana\0og0\0", 8)), false, ""},
        {"empty name", RawDescriptionPayload(1, std::string(1, '\0')), true, ""},
        {"bytes after the name", RawDescriptionPayload(Len("ab"), WithNul("ab") + "junk"), true, "ab"},
        {"100-byte payload, 95 characters", RawDescriptionPayload(Len(name95), WithNul(name95)), true,
         name95},
        {"101-byte payload, 96 characters", RawDescriptionPayload(Len(name96), WithNul(name96)), false,
         ""},
        {"101-byte payload, short name", RawDescriptionPayload(Len("ab"), WithNul("ab") + std::string(94, 'j')),
         false, ""},
    };
    for (const auto &c : cases) {
        std::string_view name = "untouched";
        EXPECT_EQ(w::DecodeDescription(c.payload.data(), c.payload.size(), name), c.accepted)
            << c.what;
        if (c.accepted) {
            EXPECT_EQ(name, c.name) << c.what;
        }
    }
}

// A name the payload cannot hold, in a buffer that goes on past the
// payload with the name's NUL: only the payload's bound can refuse it.
TEST(WireDescription, ANameRunningPastThePayloadIsRefusedWhateverFollows) {
    const struct {
        const char *what;
        std::uint32_t nameLength;
        std::string after;  // the buffer's bytes beyond the payload
    } cases[] = {
        {"name to the payload's end, its NUL just beyond", Len("Analog0"), std::string(1, '\0')},
        {"name one byte beyond, its NUL after that", Len("Analog0X"), std::string("X\0", 2)},
    };
    for (const auto &c : cases) {
        const Bytes payload = RawDescriptionPayload(c.nameLength, "Analog0");
        Bytes buffer = payload;
        buffer.insert(buffer.end(), c.after.begin(), c.after.end());
        std::string_view name;
        EXPECT_FALSE(w::DecodeDescription(buffer.data(), payload.size(), name)) << c.what;
    }
}

TEST(WireDescription, EncoderWritesTheLongestNameAndRefusesLonger) {
    const std::string name95(95, 'n');
    Bytes out;
    w::AppendDescription(out, w::kTypeDescription, 1999, name95, {7, 8}, 9);
    w::Frame frame;
    ASSERT_EQ(w::ParseFrame(out.data(), out.size(), frame), w::FrameStatus::Complete);
    EXPECT_EQ(frame.payloadLength, 100u);
    EXPECT_EQ(frame.wireSize, out.size());
    EXPECT_EQ(frame.header.sender, 1999);
    EXPECT_EQ(frame.header.type, w::kTypeDescription);
    std::string_view name;
    ASSERT_TRUE(w::DecodeDescription(frame.payload, frame.payloadLength, name));
    EXPECT_EQ(name, name95);

    const std::size_t before = out.size();
    EXPECT_THROW(w::AppendDescription(out, w::kTypeDescription, 0, std::string(96, 'n'), {}, 0),
                 std::invalid_argument);
    EXPECT_THROW(w::AppendDescription(out, w::kSenderDescription, 0, std::string("a\0b", 3), {}, 0),
                 std::invalid_argument);
    EXPECT_THROW(w::AppendDescription(out, w::kSenderDescription, w::kIdLimit, "a", {}, 0),
                 std::invalid_argument);
    EXPECT_THROW(w::AppendDescription(out, w::kSenderDescription, -1, "a", {}, 0),
                 std::invalid_argument);
    EXPECT_THROW(w::AppendDescription(out, w::kUdpDescription, 0, "a", {}, 0),
                 std::invalid_argument);
    EXPECT_EQ(out.size(), before);
}
