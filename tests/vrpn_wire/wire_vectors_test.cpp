// The codec against bytes captured from real VRPN peers: everything they
// send must decode to what they meant, and what we encode must match them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vector_file.h"
#include "wire.h"

namespace w = halvic::vrpn::wire;
using halvic::testing::ListedWireVectorFiles;
using halvic::testing::LoadAllWireVectors;
using halvic::testing::LoadWireVector;
using halvic::testing::WireVectorDirectory;

namespace {

using Bytes = std::vector<std::uint8_t>;

const double kKnownChannels[7] = {1, 12.5, -0.25, 180, 0.0001, 0.1, 3.14159265};

// Walks a whole TCP write or UDP datagram; it must end exactly after the
// last message, as real receivers require of datagrams.
std::vector<w::Frame> SplitMessages(const Bytes &bytes) {
    std::vector<w::Frame> frames;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        w::Frame frame;
        const w::FrameStatus status = w::ParseFrame(bytes.data() + offset, bytes.size() - offset, frame);
        EXPECT_EQ(status, w::FrameStatus::Complete) << "at offset " << offset;
        if (status != w::FrameStatus::Complete) break;
        frames.push_back(frame);
        offset += frame.wireSize;
    }
    EXPECT_EQ(offset, bytes.size());
    return frames;
}

struct Description {
    std::int32_t kind;
    std::int32_t id;
    std::string name;
};

const Description kControlSender{w::kSenderDescription, 0, "VRPN Control"};
const Description kDeviceSender{w::kSenderDescription, 1, "Analog0"};
const std::vector<Description> kConnectionTypes = {
    {w::kTypeDescription, 0, "VRPN_Connection_Got_First_Connection"},
    {w::kTypeDescription, 1, "VRPN_Connection_Got_Connection"},
    {w::kTypeDescription, 2, "VRPN_Connection_Dropped_Connection"},
    {w::kTypeDescription, 3, "VRPN_Connection_Dropped_Last_Connection"},
};
const std::vector<Description> kDeviceTypes = {
    {w::kTypeDescription, 4, "vrpn_Analog Channel"},
    {w::kTypeDescription, 5, "vrpn_Base text_message"},
    {w::kTypeDescription, 6, "vrpn_Base ping_message"},
    {w::kTypeDescription, 7, "vrpn_Base pong_message"},
};

std::vector<Description> Join(std::initializer_list<std::vector<Description>> parts) {
    std::vector<Description> all;
    for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct DescriptionVector {
    const char *prefix;
    std::int32_t udpPort;  // 0: no UDP description (direct-TCP path)
    std::vector<Description> descriptions;
    std::size_t totalBytes;
};

}  // namespace

// A capture dropped into the folder without a manifest line, or a listed
// one gone, would silently change what the tests below see.
TEST(WireVectors, FolderHoldsExactlyTheListedCapturesAtTheirStatedSizes) {
    std::vector<std::string> present;
    for (const auto &entry : std::filesystem::directory_iterator(WireVectorDirectory())) {
        if (entry.path().extension() == ".bin") present.push_back(entry.path().filename().string());
    }
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, ListedWireVectorFiles());

    const auto all = LoadAllWireVectors();  // throws on a size that differs
    ASSERT_EQ(all.size(), 13u);
    for (const auto &vector : all) EXPECT_FALSE(vector.caption.empty()) << vector.fileName;
}

TEST(WireVectors, DescriptionSetsDecodeToTheirIdsAndNames) {
    const auto serverOrder =
        Join({{kControlSender, kDeviceSender}, kConnectionTypes, kDeviceTypes});
    // The real client registers its connection types before its device.
    const auto clientPathAOrder =
        Join({{kControlSender}, kConnectionTypes, {kDeviceSender}, kDeviceTypes});
    const DescriptionVector cases[] = {
        {"04", 52011, serverOrder, 616},
        {"05", 51463, clientPathAOrder, 616},
        {"09", 0, serverOrder, 576},
        {"11", 0, serverOrder, 576},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        const Bytes bytes = LoadWireVector(c.prefix).bytes;
        EXPECT_EQ(bytes.size(), c.totalBytes);
        const auto frames = SplitMessages(bytes);
        const std::size_t first = c.udpPort != 0 ? 1 : 0;
        ASSERT_EQ(frames.size(), first + c.descriptions.size());
        if (c.udpPort != 0) {
            EXPECT_EQ(frames[0].header.type, w::kUdpDescription);
            EXPECT_EQ(frames[0].header.sender, c.udpPort);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(frames[0].payload),
                                  frames[0].payloadLength),
                      std::string("127.0.0.1\0", 10));
            // Not a name record: the first four bytes are text, not a length.
            std::string_view ignored;
            EXPECT_FALSE(w::DecodeDescription(frames[0].payload, frames[0].payloadLength, ignored));
        }
        std::size_t total = frames.empty() ? 0 : frames[0].wireSize * first;
        for (std::size_t i = 0; i < c.descriptions.size(); ++i) {
            const w::Frame &frame = frames[first + i];
            const Description &want = c.descriptions[i];
            EXPECT_EQ(frame.header.type, want.kind) << want.name;
            EXPECT_EQ(frame.header.sender, want.id) << want.name;
            EXPECT_EQ(frame.header.length, w::kHeaderSize + 5 + want.name.size()) << want.name;
            std::string_view name;
            ASSERT_TRUE(w::DecodeDescription(frame.payload, frame.payloadLength, name)) << want.name;
            EXPECT_EQ(name, want.name);
            total += frame.wireSize;
        }
        EXPECT_EQ(total, c.totalBytes);
    }
}

TEST(WireVectors, ReportsDecodeToTheKnownChannelsBitExactly) {
    const struct {
        const char *prefix;
        std::size_t reports;
    } cases[] = {{"06", 1}, {"10", 1}, {"12", 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        const Bytes bytes = LoadWireVector(c.prefix).bytes;  // frames point into it
        const auto frames = SplitMessages(bytes);
        ASSERT_EQ(frames.size(), c.reports);
        for (const auto &frame : frames) {
            EXPECT_EQ(frame.header.sender, 1);
            EXPECT_EQ(frame.header.type, 4);
            EXPECT_EQ(frame.header.length, 88u);
            EXPECT_EQ(frame.wireSize, 88u);
            int count = -1;
            double channels[w::kMaxChannels];
            ASSERT_TRUE(w::DecodeAnalogReport(frame.payload, frame.payloadLength, count, channels));
            ASSERT_EQ(count, 7);
            EXPECT_EQ(std::memcmp(channels, kKnownChannels, sizeof kKnownChannels), 0);
        }
    }
}

TEST(WireVectors, ReportHeaderFieldsAreReadAsSent) {
    const Bytes bytes = LoadWireVector("06").bytes;
    const auto frames = SplitMessages(bytes);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.seconds, 0x6b253da6u);
    EXPECT_EQ(frames[0].header.microseconds, 434956u);
    EXPECT_EQ(frames[0].header.sequence, 0u);
}

TEST(WireVectors, PingAndPongAreHeaderOnly) {
    const struct {
        const char *prefix;
        std::int32_t type;
    } cases[] = {{"07", 6}, {"08", 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        const Bytes bytes = LoadWireVector(c.prefix).bytes;  // frames point into it
        const auto frames = SplitMessages(bytes);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].header.length, 24u);
        EXPECT_EQ(frames[0].payloadLength, 0u);
        EXPECT_EQ(frames[0].wireSize, 24u);
        EXPECT_EQ(frames[0].header.sender, 1);
        EXPECT_EQ(frames[0].header.type, c.type);
    }
}

TEST(WireVectors, TextMessageCarriesItsFullFixedPayload) {
    const Bytes bytes = LoadWireVector("13").bytes;
    const auto frames = SplitMessages(bytes);
    ASSERT_EQ(frames.size(), 1u);
    const w::Frame &frame = frames[0];
    EXPECT_EQ(frame.header.type, 5);
    EXPECT_EQ(frame.header.sender, 1);
    EXPECT_EQ(frame.payloadLength, 1032u);
    EXPECT_EQ(frame.wireSize, 1056u);
    EXPECT_EQ(w::ReadU32(frame.payload), 1u);      // severity: warning
    EXPECT_EQ(w::ReadU32(frame.payload + 4), 3u);  // level
    const char *text = reinterpret_cast<const char *>(frame.payload + 8);
    EXPECT_STREQ(text, "No response from server for >= 3 seconds");
}

TEST(WireVectors, PeerCookiesAreAcceptedAndOursMatchesThemByteForByte) {
    std::uint8_t ours[w::kCookieSize];
    w::WriteCookie(ours);
    for (const char *prefix : {"02", "03"}) {
        const Bytes cookie = LoadWireVector(prefix).bytes;
        ASSERT_EQ(cookie.size(), w::kCookieSize) << prefix;
        EXPECT_EQ(w::CheckCookie(cookie.data()), w::CookieCheck::Ok) << prefix;
        EXPECT_EQ(Bytes(ours, ours + w::kCookieSize), cookie) << prefix;
    }
}

TEST(WireVectors, EncodingTheCapturedReportReproducesItExactly) {
    const Bytes captured = LoadWireVector("10").bytes;
    w::Frame frame;
    ASSERT_EQ(w::ParseFrame(captured.data(), captured.size(), frame), w::FrameStatus::Complete);
    Bytes encoded;
    w::AppendAnalogReport(encoded, 1, 4, kKnownChannels, 7,
                          {frame.header.seconds, frame.header.microseconds}, frame.header.sequence);
    EXPECT_EQ(encoded, captured);
}

TEST(WireVectors, EncodingCapturedDescriptionsReproducesThemExactly) {
    // Every description of the server's set, padding included.
    const Bytes captured = LoadWireVector("09").bytes;
    Bytes encoded;
    for (const auto &frame : SplitMessages(captured)) {
        std::string_view name;
        ASSERT_TRUE(w::DecodeDescription(frame.payload, frame.payloadLength, name));
        w::AppendDescription(encoded, frame.header.type, frame.header.sender, name,
                             {frame.header.seconds, frame.header.microseconds},
                             frame.header.sequence);
    }
    EXPECT_EQ(encoded, captured);
}

TEST(WireVectors, EncodingCapturedPingReproducesIt) {
    const Bytes captured = LoadWireVector("07").bytes;
    w::Frame frame;
    ASSERT_EQ(w::ParseFrame(captured.data(), captured.size(), frame), w::FrameStatus::Complete);
    Bytes encoded;
    w::AppendMessage(encoded, {frame.header.seconds, frame.header.microseconds}, 1, 6,
                     frame.header.sequence, nullptr, 0);
    EXPECT_EQ(encoded, captured);
}
