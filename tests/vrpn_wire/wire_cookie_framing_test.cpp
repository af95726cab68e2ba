// Cookie acceptance and message framing: what a peer may send before and
// around the payloads, and where a reader must stop or wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "vector_file.h"
#include "wire.h"

namespace w = halvic::vrpn::wire;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Exactly 24 bytes on the heap, so a sanitizer build flags any over-read.
Bytes Cookie24(const std::string &text) {
    Bytes bytes(w::kCookieSize, 0);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), bytes.size()));
    return bytes;
}

Bytes Header(std::uint32_t length, std::int32_t sender = 1, std::int32_t type = 4) {
    Bytes bytes(w::kHeaderSize, 0);
    w::WriteU32(bytes.data(), length);
    w::WriteU32(bytes.data() + 4, 0x6b253da6);
    w::WriteU32(bytes.data() + 8, 434956);
    w::WriteU32(bytes.data() + 12, static_cast<std::uint32_t>(sender));
    w::WriteU32(bytes.data() + 16, static_cast<std::uint32_t>(type));
    w::WriteU32(bytes.data() + 20, 77);
    return bytes;
}

}  // namespace

TEST(WireCookie, VariantsSeenFromRealPeersGetTheirVerdicts) {
    const struct {
        std::string text;
        w::CookieCheck want;
    } cases[] = {
        {"vrpn: ver. 07.38  0", w::CookieCheck::Ok},
        {"vrpn: ver. 07.38  1", w::CookieCheck::Ok},  // log request: accepted, ignored
        {"vrpn: ver. 07.38  2", w::CookieCheck::Ok},
        {"vrpn: ver. 07.38  3", w::CookieCheck::Ok},
        {"vrpn: ver. 07.99  0", w::CookieCheck::MinorVersionDiffers},
        {"vrpn: ver. 07.00  0", w::CookieCheck::MinorVersionDiffers},
        {"vrpn: ver. 08.38  0", w::CookieCheck::BadVersion},
        {"vrpn: ver. 06.38  0", w::CookieCheck::BadVersion},
        {"VRPN: ver. 07.38  0", w::CookieCheck::BadVersion},
        {"vrpn: ver. 07,38  0", w::CookieCheck::BadVersion},
        {"vrpn: ver. 08.38  9", w::CookieCheck::BadVersion},  // version decides first
        {"", w::CookieCheck::BadVersion},
        {"vrpn: ver. 07.38  5", w::CookieCheck::BadLogMode},
        {"vrpn: ver. 07.38  /", w::CookieCheck::BadLogMode},
        {"vrpn: ver. 07.38", w::CookieCheck::BadLogMode},  // NULs where the digit belongs
        {"vrpn: ver. 07.99  4", w::CookieCheck::BadLogMode},
        {"vrpn: ver. 07.38 X0", w::CookieCheck::Ok},          // byte 17 unchecked
        {"vrpn: ver. 07.38  0 extra", w::CookieCheck::Ok},    // bytes 19-23 unchecked
        {"vrpn: ver. 07.38XX0XXXXXXX", w::CookieCheck::Ok},   // no NUL anywhere
        {std::string(24, 'A'), w::CookieCheck::BadVersion},
    };
    for (const auto &c : cases) {
        const Bytes cookie = Cookie24(c.text);
        EXPECT_EQ(w::CheckCookie(cookie.data()), c.want) << '"' << c.text << '"';
    }
}

TEST(WireCookie, OursIsTheVersionTextTwoSpacesLogModeZeroAndNuls) {
    std::uint8_t cookie[w::kCookieSize];
    std::memset(cookie, 0xAA, sizeof cookie);
    w::WriteCookie(cookie);
    EXPECT_EQ(Bytes(cookie, cookie + sizeof cookie),
              Cookie24(std::string("vrpn: ver. 07.38  0\0\0\0\0\0", 24)));
    EXPECT_EQ(w::CheckCookie(cookie), w::CookieCheck::Ok);
}

TEST(WireFraming, LengthFieldAndBufferSizeDecideTheStatus) {
    const struct {
        const char *what;
        std::uint32_t length;
        std::size_t bufferSize;  // bytes handed to ParseFrame (header + zeros)
        w::FrameStatus want;
        std::size_t wantWireSize;
    } cases[] = {
        {"length 23, below the header", 23, 24, w::FrameStatus::Malformed, 0},
        {"length 0", 0, 64, w::FrameStatus::Malformed, 0},
        {"length below header judged from 4 bytes", 5, 4, w::FrameStatus::Malformed, 0},
        {"length 24, header only", 24, 24, w::FrameStatus::Complete, 24},
        {"largest accepted padded payload", 24 + 64008, 24 + 64008, w::FrameStatus::Complete,
         24 + 64008},
        {"payload 64001 pads to the limit", 24 + 64001, 24 + 64008, w::FrameStatus::Complete,
         24 + 64008},
        {"payload 64009 pads above the limit", 24 + 64009, 24 + 64016, w::FrameStatus::Malformed,
         0},
        {"length 0xffffffff", 0xffffffffu, 64, w::FrameStatus::Malformed, 0},
        {"nothing yet", 41, 0, w::FrameStatus::NeedMore, 0},
        {"part of the length word", 41, 3, w::FrameStatus::NeedMore, 0},
        {"partial header", 41, 23, w::FrameStatus::NeedMore, 0},
        {"header without payload", 41, 24, w::FrameStatus::NeedMore, 0},
        {"payload without its padding", 41, 41, w::FrameStatus::NeedMore, 0},
        {"one padding byte missing", 41, 47, w::FrameStatus::NeedMore, 0},
        {"whole message", 41, 48, w::FrameStatus::Complete, 48},
        {"whole message and more", 41, 100, w::FrameStatus::Complete, 48},
        {"partial large message", 24 + 64008, 1000, w::FrameStatus::NeedMore, 0},
    };
    for (const auto &c : cases) {
        Bytes buffer = Header(c.length);
        buffer.resize(std::max(buffer.size(), c.bufferSize), 0);
        // Hand over exactly bufferSize bytes from a buffer of that size.
        Bytes exact(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.bufferSize));
        w::Frame frame;
        EXPECT_EQ(w::ParseFrame(exact.data(), exact.size(), frame), c.want) << c.what;
        if (c.want == w::FrameStatus::Complete) {
            EXPECT_EQ(frame.wireSize, c.wantWireSize) << c.what;
            EXPECT_EQ(frame.payloadLength, c.length - 24u) << c.what;
            EXPECT_EQ(frame.payload, exact.data() + 24) << c.what;
            EXPECT_EQ(frame.header.length, c.length) << c.what;
        }
    }
}

TEST(WireFraming, HeaderFieldsAreBigEndianAndIdsSigned) {
    const Bytes bytes = Header(24, -1, -2);
    w::Frame frame;
    ASSERT_EQ(w::ParseFrame(bytes.data(), bytes.size(), frame), w::FrameStatus::Complete);
    EXPECT_EQ(frame.header.seconds, 0x6b253da6u);
    EXPECT_EQ(frame.header.microseconds, 434956u);
    EXPECT_EQ(frame.header.sender, -1);
    EXPECT_EQ(frame.header.type, -2);
    EXPECT_EQ(frame.header.sequence, 77u);
}

TEST(WireFraming, PaddingRoundsUpToEightAndIsWrittenAsZeros) {
    const struct {
        std::size_t payload;
        std::size_t padded;
    } cases[] = {{17, 24}, {24, 24}, {10, 16}, {64, 64}, {0, 0}, {1, 8}, {1032, 1032}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(w::Padded(c.payload), c.padded);
        EXPECT_EQ(w::EncodedSize(c.payload), 24 + c.padded);

        const Bytes payload(c.payload, 0x5A);
        // Canary bytes after the message show nothing is written past it.
        Bytes out(w::EncodedSize(c.payload) + 8, 0xEE);
        w::EncodeMessage(out.data(), {1, 2}, 3, 4, 5, payload.data(), payload.size());
        EXPECT_EQ(w::ReadU32(out.data()), 24 + c.payload);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin() + 24));
        for (std::size_t i = 24 + c.payload; i < 24 + c.padded; ++i) EXPECT_EQ(out[i], 0) << i;
        for (std::size_t i = 24 + c.padded; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;

        Bytes appended{0x11};
        w::AppendMessage(appended, {1, 2}, 3, 4, 5, payload.data(), payload.size());
        ASSERT_EQ(appended.size(), 1 + w::EncodedSize(c.payload));
        EXPECT_TRUE(std::equal(appended.begin() + 1, appended.end(), out.begin()));
    }
}

TEST(WireFraming, StreamPrefixesWaitUntilEachMessageIsWhole) {
    // A TCP reader sees the server's description burst arrive in pieces.
    const Bytes stream = halvic::testing::LoadWireVector("09").bytes;
    std::size_t boundary = 0;
    std::size_t messages = 0;
    for (std::size_t have = 0; have <= stream.size(); ++have) {
        w::Frame frame;
        const w::FrameStatus status =
            w::ParseFrame(stream.data() + boundary, have - boundary, frame);
        if (status == w::FrameStatus::Complete) {
            EXPECT_EQ(boundary + frame.wireSize, have) << "message complete too early";
            boundary = have;
            ++messages;
        } else {
            ASSERT_EQ(status, w::FrameStatus::NeedMore) << "at " << have;
        }
    }
    EXPECT_EQ(boundary, stream.size());
    EXPECT_EQ(messages, 10u);
}

TEST(WireFraming, OversizedPayloadIsRefusedByTheEncoder) {
    const Bytes payload(w::kMaxPaddedPayload + 1, 0);
    Bytes out;
    EXPECT_THROW(w::AppendMessage(out, {}, 0, 0, 0, payload.data(), payload.size()),
                 std::length_error);
    EXPECT_TRUE(out.empty());
}

TEST(WireFraming, NowIsTheWallClockInMicroseconds) {
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const w::Timestamp now = w::Now();
    EXPECT_LT(now.microseconds, 1000000u);
    EXPECT_GE(static_cast<std::int64_t>(now.seconds), static_cast<std::int64_t>(before) - 1);
    EXPECT_LE(static_cast<std::int64_t>(now.seconds), static_cast<std::int64_t>(before) + 2);
}
