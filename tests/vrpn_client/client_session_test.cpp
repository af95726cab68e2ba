// The connection state machine on bytes and a fake clock: no sockets.
#include "client_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "vector_file.h"
#include "vrpn_bytes.h"
#include "wire.h"

namespace halvic::vrpn {
namespace {

using std::chrono::milliseconds;
using testing::AnalogPayload;
using testing::Bytes;
using testing::Concat;
using testing::Cookie;
using testing::Description;
using testing::DescriptionPayload;
using testing::Message;
using testing::RawHeader;
namespace w = wire;

// Descriptions and reports in these tests count as ours only when the sender name equals this
// exactly, including case: "analog0" is treated as another device.
constexpr char kDevice[] = "Analog0";
// The values of the captured report (vector 10).
const std::vector<double> kCapturedValues = {1, 12.5, -0.25, 180, 0.0001, 0.1, 3.14159265};

Bytes Load(const char *prefix) { return testing::LoadWireVector(prefix).bytes; }

Bytes SenderDescription(std::int32_t id, const std::string &name) {
    return Description(w::kSenderDescription, id, name);
}

Bytes TypeDescription(std::int32_t id, std::string_view name) {
    return Description(w::kTypeDescription, id, std::string(name));
}

// The count field is taken from the number of values, so these reports are well formed. Tests that
// need a count that disagrees with the payload build the message from AnalogPayload themselves.
// One value gives a 24-byte header, 8 bytes of count and 8 bytes of value: 40 bytes.
Bytes Report(std::int32_t sender, std::int32_t type, const std::vector<double> &values,
             w::Timestamp time = {100, 200}) {
    return Message(sender, type, AnalogPayload(static_cast<double>(values.size()), values), time);
}

// The device described with odd ids, to prove nothing depends on numbering.
Bytes OddIdDescriptions() {
    // The numbers the tests below rely on: sender 5 is our device, type 9 is the analog report and
    // type 3 is the pong. Changing one here means changing the messages built with it.
    return Concat({SenderDescription(5, kDevice), TypeDescription(9, w::kAnalogChannelType),
                 TypeDescription(3, w::kPongType)});
}

// Keeps a copy of each report, so tests can look at them after feed() has returned. Reports pile
// up across feeds and restarts until a test clears them, so later size checks include earlier
// deliveries.
struct Recorder : ReportSink {
    std::vector<AnalogReport> reports;
    void onReport(const AnalogReport &report) override { reports.push_back(report); }
};

// Compares the bytes rather than using ==, which would take -0.0 and 0.0 as equal and a NaN as
// different from itself.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void ExpectValues(const AnalogReport &report, const std::vector<double> &values) {
    // Has to be an assertion that leaves the function: with a wrong count the loop would compare
    // channels the report never filled.
    ASSERT_EQ(report.count, static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_TRUE(SameBits(report.channels[i], values[i])) << "channel " << i;
    }
}

class ClientSessionTest : public ::testing::Test {
protected:
    // Declared before the session, which is given a reference to it: members are built in this
    // order and destroyed in reverse, so the sink outlives the session.
    Recorder sink;
    ClientSession session{kDevice, sink};
    // One hour past the clock's epoch, because Feed takes the epoch itself to mean that no time
    // was given. A t0 equal to the epoch would make the two impossible to tell apart.
    SessionClock::time_point t0 = SessionClock::time_point{} + std::chrono::hours(1);

    // Each test begins with a started session whose cookie and descriptions are already queued and
    // whose handshake timeout runs from t0.
    void SetUp() override { session.start(t0); }

    // Feeds all of `bytes` in pieces of `piece`; the status of the last call.
    ClientSession::Status Feed(const Bytes &bytes, std::size_t piece = SIZE_MAX,
                               SessionClock::time_point at = {}) {
        if (at == SessionClock::time_point{}) at = t0;
        std::size_t offset = 0;
        ClientSession::Status status = ClientSession::Status::Ok;
        while (offset < bytes.size()) {
            const std::size_t n = std::min(piece, bytes.size() - offset);
            // The session may take less than it is offered, so the offset moves by what was
            // consumed, not by n. A status other than Ok ends the loop and leaves the remaining
            // bytes unoffered; empty input never enters it and gives Ok.
            const ClientSession::FeedResult fed = session.feed(bytes.data() + offset, n, at);
            status = fed.status;
            if (status != ClientSession::Status::Ok) break;
            EXPECT_GT(fed.consumed, 0u);
            offset += fed.consumed;
        }
        return status;
    }

    void Handshake() { ASSERT_EQ(Feed(Cookie()), ClientSession::Status::Ok); }

    void DrainOutput() { session.consumeOutput(session.pendingOutputSize()); }

    // Frames of what we would send now.
    std::vector<w::Frame> OutputFrames(std::size_t skip = 0) {
        // Reads the pending output without consuming it, so a second call sees the same frames
        // again unless DrainOutput comes between. The cookie is not a frame: while it is still
        // queued, skip must step over it.
        std::vector<w::Frame> frames;
        const std::uint8_t *data = session.pendingOutput() + skip;
        std::size_t size = session.pendingOutputSize() - skip;
        while (size > 0) {
            w::Frame frame;
            EXPECT_EQ(w::ParseFrame(data, size, frame), w::FrameStatus::Complete);
            // After a failed parse wireSize can't be relied on to move forward, so the loop stops.
            // HasFailure also reports earlier failures of the same test, in which case the list
            // ends before its first frame.
            if (::testing::Test::HasFailure()) break;
            frames.push_back(frame);
            data += frame.wireSize;
            size -= frame.wireSize;
        }
        return frames;
    }
};

TEST_F(ClientSessionTest, HandshakeOutputIsOurCookieThenOurDescriptions) {
    ASSERT_GE(session.pendingOutputSize(), w::kCookieSize);
    EXPECT_EQ(Bytes(session.pendingOutput(), session.pendingOutput() + w::kCookieSize),
              Load("02"));  // what a real client sends, log mode 0

    const std::vector<w::Frame> frames = OutputFrames(w::kCookieSize);
    ASSERT_EQ(frames.size(), 3u);
    struct Expected {
        std::int32_t kind, id;
        std::string_view name;
    };
    // The order matters as well as the content: the sender comes first, then the ping and pong
    // types, each under the id the session later uses in its own messages.
    const Expected expected[] = {
        {w::kSenderDescription, ClientSession::kOurDeviceSender, kDevice},
        {w::kTypeDescription, ClientSession::kOurPingType, w::kPingType},
        {w::kTypeDescription, ClientSession::kOurPongType, w::kPongType},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        std::string_view name;
        EXPECT_EQ(frames[i].header.type, expected[i].kind);
        EXPECT_EQ(frames[i].header.sender, expected[i].id);
        ASSERT_TRUE(w::DecodeDescription(frames[i].payload, frames[i].payloadLength, name));
        EXPECT_EQ(name, expected[i].name);
    }
    // Nothing more, not even a ping, before the server's cookie.
    DrainOutput();
    // 2500 ms is past the one-second ping interval but short of the five-second handshake timeout,
    // so Ok with no output shows that pings wait for the cookie.
    EXPECT_EQ(session.tick(t0 + milliseconds(2500)), ClientSession::Status::Ok);
    EXPECT_EQ(session.pendingOutputSize(), 0u);
}

TEST_F(ClientSessionTest, CapturedStreamDeliversTheKnownValuesInAnySplit) {
    const Bytes stream = Concat({Load("03"), Load("09"), Load("10")});
    // One byte at a time cuts every field. Five drifts across all boundaries. 24 is the length of
    // the cookie and of a header, and 88 that of a seven-channel report (24 + 8 + 7 * 8). The last
    // size offers the whole stream at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{24}, std::size_t{88},
                              stream.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        sink.reports.clear();
        // Each split needs a fresh connection, since the stream opens with a cookie, which is
        // expected only at the start.
        session.start(t0);
        ASSERT_EQ(Feed(stream, piece), ClientSession::Status::Ok);
        EXPECT_TRUE(session.handshakeComplete());
        ASSERT_EQ(sink.reports.size(), 1u);
        ExpectValues(sink.reports[0], kCapturedValues);
        EXPECT_EQ(sink.reports[0].time.seconds, 0x6b253dabu);
        EXPECT_EQ(sink.reports[0].time.microseconds, 0x000c1b52u);
    }
}

TEST_F(ClientSessionTest, ReportBeforeItsDescriptionIsDroppedAndLaterOnesArrive) {
    Handshake();
    // The same report is sent three times: with nothing described, with only its type described,
    // and with both described. A single delivery at the end shows that both halves are needed and
    // that dropped reports are not kept and replayed.
    const Bytes report = Report(5, 9, {1, 2, 3});
    ASSERT_EQ(Feed(report), ClientSession::Status::Ok);
    // Descriptions after data and in reverse order.
    ASSERT_EQ(Feed(Concat({TypeDescription(9, w::kAnalogChannelType), report})),
              ClientSession::Status::Ok);
    ASSERT_EQ(Feed(Concat({SenderDescription(5, kDevice), report})), ClientSession::Status::Ok);
    ASSERT_EQ(sink.reports.size(), 1u);
    ExpectValues(sink.reports[0], {1, 2, 3});
}

TEST_F(ClientSessionTest, ReportsAreMatchedByNameNotByNumber) {
    Handshake();
    ASSERT_EQ(Feed(Concat({OddIdDescriptions(), SenderDescription(1, "analog0"),
                         SenderDescription(2, "Other"), TypeDescription(4, w::kTextType)})),
              ClientSession::Status::Ok);
    // Each report is wrong in its sender or its type while the other half is right, so a match on
    // one half alone would let it through. Ids at or beyond the table limit must be ignored like
    // unknown ones, without indexing the table and without a reset.
    const Bytes foreign = Concat({
        Report(1, 9, {9}),     // mis-cased device name
        Report(2, 9, {9}),     // another device
        Report(5, 4, {9}),     // our device, not an analog type
        Report(5, 1234, {9}),  // never-described type
        Report(77, 9, {9}),    // never-described sender
        Report(5, w::kIdLimit, {9}),  // our device, types beyond the id table
        Report(5, INT32_MAX, {9}),
        Report(w::kIdLimit, 9, {9}),  // senders beyond it
        Report(INT32_MAX, 9, {9}),
    });
    ASSERT_EQ(Feed(foreign), ClientSession::Status::Ok);
    EXPECT_TRUE(sink.reports.empty());
    ASSERT_EQ(Feed(Report(5, 9, {4, 5})), ClientSession::Status::Ok);
    ASSERT_EQ(sink.reports.size(), 1u);
    ExpectValues(sink.reports[0], {4, 5});

    // A description for a known id replaces the earlier one.
    ASSERT_EQ(Feed(Concat({SenderDescription(5, "Other"), Report(5, 9, {6})})),
              ClientSession::Status::Ok);
    // Still the one report from before: id 5 now names another device, so the last report is not
    // ours.
    EXPECT_EQ(sink.reports.size(), 1u);
}

TEST_F(ClientSessionTest, DisconnectMessageForgetsTheServersTables) {
    Handshake();
    // The report after the disconnect message uses ids that were valid just before it. It is
    // dropped quietly and the connection stays up; sending the descriptions again is enough to
    // resume, with no new cookie.
    ASSERT_EQ(Feed(Concat({OddIdDescriptions(), Message(0, w::kDisconnect, {}), Report(5, 9, {1})})),
              ClientSession::Status::Ok);
    EXPECT_TRUE(sink.reports.empty());
    ASSERT_EQ(Feed(Concat({OddIdDescriptions(), Report(5, 9, {1})})), ClientSession::Status::Ok);
    EXPECT_EQ(sink.reports.size(), 1u);
}

TEST_F(ClientSessionTest, OtherSystemMessagesAreIgnored) {
    Handshake();
    const Bytes udp = {'1', '2', '7', '.', '0', '.', '0', '.', '1', 0};
    // Sender 4000 is accepted here although a sender description with id 2000 causes a reset, so
    // the id range applies to descriptions, not to every system message. The lowest system type is
    // itself still allowed; a type further below, such as -2000, is not.
    ASSERT_EQ(Feed(Concat({OddIdDescriptions(), Message(4000, w::kUdpDescription, udp),
                         Message(3, w::kLogDescription, Bytes(12, 0)), Message(0, -6, {1, 2, 3}),
                         Message(0, -77, {}), Message(0, w::kLowestSystemType, {}),
                         Report(5, 9, {1})})),
              ClientSession::Status::Ok);
    EXPECT_EQ(sink.reports.size(), 1u);
}

TEST_F(ClientSessionTest, DoubtfulReportsAreIgnoredWithoutDroppingTheConnection) {
    Handshake();
    ASSERT_EQ(Feed(OddIdDescriptions()), ClientSession::Status::Ok);
    const std::vector<double> seven(7, 1.5);
    const std::vector<double> many(200, 2.5);
    // The 200-channel report really carries 200 values, so only the channel limit can refuse it,
    // and 129 is the first count over that limit. 4294967301 is 2^32 + 5: cut to 32 bits it would
    // read as 5, which seven values would satisfy. 6.9 must not be rounded down to 6. A count of
    // 10 needs 88 bytes of payload where 64 are present.
    const Bytes bad = Concat({
        Message(5, 9, AnalogPayload(1000, seven)),
        Message(5, 9, AnalogPayload(200, many)),
        Message(5, 9, AnalogPayload(129, many)),
        Message(5, 9, AnalogPayload(-1, seven)),
        Message(5, 9, AnalogPayload(std::nan(""), seven)),
        Message(5, 9, AnalogPayload(std::numeric_limits<double>::infinity(), seven)),
        Message(5, 9, AnalogPayload(6.9, seven)),
        Message(5, 9, AnalogPayload(4294967301.0, seven)),
        Message(5, 9, AnalogPayload(10, seven)),  // more channels than the payload holds
        Message(5, 9, Bytes(7, 0)),               // not even a count
    });
    ASSERT_EQ(Feed(bad), ClientSession::Status::Ok);
    EXPECT_TRUE(sink.reports.empty());

    // The edges that are fine: 0 and 128 channels, extra bytes after the values.
    Bytes longer = AnalogPayload(2, {7, 8, 9});
    // Negative zero is used because it differs from a zero-filled channel in its bits, so SameBits
    // notices a value that was never copied. In the last report the count of 2 decides, and the
    // third value is left out.
    ASSERT_EQ(Feed(Concat({Report(5, 9, {}), Report(5, 9, std::vector<double>(128, -0.0)),
                         Message(5, 9, longer)})),
              ClientSession::Status::Ok);
    ASSERT_EQ(sink.reports.size(), 3u);
    EXPECT_EQ(sink.reports[0].count, 0);
    ExpectValues(sink.reports[1], std::vector<double>(128, -0.0));
    ExpectValues(sink.reports[2], {7, 8});
}

// One way for a server to break the protocol. When the cookie itself is the bad part, afterward
// stays empty; otherwise the cookie is good and afterward holds the offending bytes.
struct ResetCase {
    const char *name;
    Bytes cookie;     // what the server says first
    Bytes afterward;  // then this
};

// Keeps test names and failure messages readable.
void PrintTo(const ResetCase &c, std::ostream *os) { *os << c.name; }

class ClientSessionResetTest : public ClientSessionTest,
                               public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ClientSessionResetTest, AsksToResetAndStaysFailedUntilRestarted) {
    const ResetCase &c = GetParam();
    // The descriptions come before the bad bytes and a valid report after them, so an empty sink
    // shows that nothing behind the fault is processed.
    ASSERT_EQ(Feed(Concat({c.cookie, OddIdDescriptions(), c.afterward, Report(5, 9, {1})})),
              ClientSession::Status::Reset);
    EXPECT_FALSE(session.reason().empty());
    EXPECT_TRUE(sink.reports.empty());
    // The failure sticks: 40 bytes, a complete and valid report, still give Reset, and so does a
    // tick. Only start() clears it.
    EXPECT_EQ(session.feed(Report(5, 9, {1}).data(), 40, t0).status,
              ClientSession::Status::Reset);
    EXPECT_EQ(session.tick(t0), ClientSession::Status::Reset);

    // A new connection starts from nothing.
    session.start(t0);
    ASSERT_EQ(Feed(Concat({Cookie(), OddIdDescriptions(), Report(5, 9, {1})})),
              ClientSession::Status::Ok);
    EXPECT_EQ(sink.reports.size(), 1u);
}

// Pads with zero bytes or cuts the text to exactly one cookie, so the session has a whole cookie
// to judge and doesn't wait for more. The HTTP line fills all 24 bytes; "vrpn: ver. 07.38" fills
// 16 and leaves zeros where the log mode digit would be.
Bytes Cookie24(const char *text) {
    Bytes cookie(w::kCookieSize, 0);
    std::memcpy(cookie.data(), text, std::min<std::size_t>(std::strlen(text), w::kCookieSize));
    return cookie;
}

// Lengths are tried on both sides of the legal range: 23 is one less than a header, and the huge
// ones must be refused from the header alone, as their bodies never arrive. A name length counts
// the terminating zero, so "Analog0" is 8 and 96 letters make 97. INT32_MIN has no positive
// counterpart in 32 bits, so a range check that negates the type would overflow.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ClientSessionResetTest,
    ::testing::Values(
        ResetCase{"NotACookie", Cookie24("HTTP/1.1 400 Bad Request"), {}},
        ResetCase{"MajorVersion8", Cookie("vrpn: ver. 08.38"), {}},
        ResetCase{"MajorVersion6", Cookie("vrpn: ver. 06.38"), {}},
        ResetCase{"LogModeFive", Cookie("vrpn: ver. 07.38", '5'), {}},
        ResetCase{"NoLogModeDigit", Cookie24("vrpn: ver. 07.38"), {}},
        ResetCase{"LengthBelowHeader", Cookie(), RawHeader(23, 1, 4)},
        ResetCase{"LengthZero", Cookie(), RawHeader(0, 1, 4)},
        ResetCase{"LengthAboveLargestMessage", Cookie(),
                  RawHeader(static_cast<std::uint32_t>(w::kMaxMessageSize + 1), 1, 4)},
        ResetCase{"LengthHuge", Cookie(), RawHeader(0xffffffffu, 1, 4)},
        ResetCase{"DescriptionShortPayload", Cookie(),
                  Message(6, w::kSenderDescription, {0, 0})},
        ResetCase{"DescriptionHugeNameLength", Cookie(),
                  Message(6, w::kSenderDescription, DescriptionPayload(0x7fff0000u, "Analog0"))},
        ResetCase{"DescriptionNameLongerThanAllowed", Cookie(),
                  Message(6, w::kTypeDescription, DescriptionPayload(97, std::string(96, 'x')))},
        ResetCase{"DescriptionNegativeId", Cookie(),
                  Message(-7, w::kTypeDescription, DescriptionPayload(20, "vrpn_Analog Channel"))},
        ResetCase{"DescriptionIdTooLarge", Cookie(),
                  Message(2000, w::kSenderDescription, DescriptionPayload(8, "Analog0"))},
        ResetCase{"IllegalSystemType", Cookie(), Message(0, -2000, {})},
        ResetCase{"MostNegativeType", Cookie(), Message(0, INT32_MIN, {})}),
    [](const ::testing::TestParamInfo<ResetCase> &info) { return std::string(info.param.name); });

TEST_F(ClientSessionTest, CompatibleCookiesAreAcceptedAndLogModesIgnored) {
    struct Case {
        Bytes cookie;
        bool noticed;
    };
    // The minor version may differ and the log mode may be nonzero, but each such difference
    // leaves a notice; the default cookie leaves none. A wrong major version or a log mode of 5 is
    // a reset instead, as the cases above show.
    const Case cases[] = {
        {Cookie(), false},
        {Cookie("vrpn: ver. 07.99"), true},
        {Cookie("vrpn: ver. 07.00"), true},
        {Cookie("vrpn: ver. 07.38", '1'), true},
        {Cookie("vrpn: ver. 07.38", '3'), true},
    };
    for (const Case &c : cases) {
        sink.reports.clear();
        session.start(t0);
        ASSERT_EQ(Feed(Concat({c.cookie, OddIdDescriptions(), Report(5, 9, {1})})),
                  ClientSession::Status::Ok);
        EXPECT_EQ(sink.reports.size(), 1u);
        EXPECT_EQ(!session.takeNotice().empty(), c.noticed);
    }
}

TEST_F(ClientSessionTest, PingsOnceASecondAndGivesUpFiveSecondsAfterTheLastPong) {
    // Removes our own cookie and descriptions first, so that what is queued from here on is pings
    // alone and OutputFrames can parse from the first byte.
    DrainOutput();
    Handshake();
    const Bytes pong = Message(5, 3, {});
    ASSERT_EQ(Feed(OddIdDescriptions()), ClientSession::Status::Ok);

    // Counts the queued pings and then drains them, so each call tells only what was queued since
    // the one before.
    auto pings = [&] {
        std::size_t n = 0;
        for (const w::Frame &f : OutputFrames()) {
            EXPECT_EQ(f.payloadLength, 0u);
            EXPECT_EQ(f.header.sender, ClientSession::kOurDeviceSender);
            EXPECT_EQ(f.header.type, ClientSession::kOurPingType);
            ++n;
        }
        DrainOutput();
        return n;
    };
    EXPECT_EQ(session.tick(t0), ClientSession::Status::Ok);
    EXPECT_EQ(pings(), 1u);  // at once after the cookie
    EXPECT_EQ(session.tick(t0 + milliseconds(999)), ClientSession::Status::Ok);
    EXPECT_EQ(pings(), 0u);
    EXPECT_EQ(session.tick(t0 + milliseconds(1000)), ClientSession::Status::Ok);
    EXPECT_EQ(pings(), 1u);
    // The ping due at 2000 goes out with this late tick, and only once: the time missed is not
    // made up with extra pings.
    EXPECT_EQ(session.tick(t0 + milliseconds(2400)), ClientSession::Status::Ok);
    EXPECT_EQ(pings(), 1u);

    // A pong from a sender that is not our device does not count.
    ASSERT_EQ(Feed(Message(6, 3, {}), SIZE_MAX, t0 + milliseconds(3000)), ClientSession::Status::Ok);
    ASSERT_EQ(Feed(pong, SIZE_MAX, t0 + milliseconds(4000)), ClientSession::Status::Ok);
    // The limit runs from the pong at 4000 ms, not from any ping sent: 4000 + 5000 = 9000, and
    // reaching it exactly is already too late.
    EXPECT_EQ(session.tick(t0 + milliseconds(8999)), ClientSession::Status::Ok);
    EXPECT_EQ(session.tick(t0 + milliseconds(9000)), ClientSession::Status::Reset);
    EXPECT_NE(session.reason().find("ping"), std::string_view::npos);
}

TEST_F(ClientSessionTest, ServerThatNeverAnswersIsKeptPingedAndStaysUnanswered) {
    // A stock server answers pings only for a device it publishes and
    // services: silence from the start is not a frozen server.
    Handshake();
    ASSERT_EQ(Feed(OddIdDescriptions()), ClientSession::Status::Ok);
    DrainOutput();
    std::size_t pings = 0;
    for (int ms = 0; ms <= 20000; ms += 250) {
        ASSERT_EQ(session.tick(t0 + milliseconds(ms)), ClientSession::Status::Ok) << ms;
        EXPECT_FALSE(session.answeredPing()) << ms;
        // A ping is a header without payload, so the byte count divided by the header size is the
        // number of pings.
        pings += session.pendingOutputSize() / w::kHeaderSize;
        DrainOutput();
    }
    // Pings at 0, 1000 and so on up to 20000 ms: both ends count, which makes 21.
    EXPECT_EQ(pings, 21u);

    // The first answer makes later silence count as a frozen server.
    const Bytes pong = Message(5, 3, {});
    ASSERT_EQ(Feed(pong, SIZE_MAX, t0 + milliseconds(20000)), ClientSession::Status::Ok);
    EXPECT_TRUE(session.answeredPing());
    EXPECT_EQ(session.tick(t0 + milliseconds(24999)), ClientSession::Status::Ok);
    EXPECT_EQ(session.tick(t0 + milliseconds(25000)), ClientSession::Status::Reset);
    EXPECT_NE(session.reason().find("frozen"), std::string_view::npos);

    // Each connection starts unanswered again.
    session.start(t0);
    Handshake();
    // Five seconds of silence on the new connection are no reset, because the pong seen on the
    // previous one no longer counts. The handshake timeout doesn't strike either, as the cookie
    // has arrived.
    EXPECT_EQ(session.tick(t0 + milliseconds(5000)), ClientSession::Status::Ok);
    EXPECT_FALSE(session.answeredPing());
}

TEST_F(ClientSessionTest, OutputForAServerThatNeverReadsStaysBoundedForMinutes) {
    // Nothing we queue is ever taken; the server streams reports and never
    // answers a ping, so the connection is kept all along.
    Handshake();
    ASSERT_EQ(Feed(OddIdDescriptions()), ClientSession::Status::Ok);
    std::size_t most = 0;
    // Ten minutes at one ping a second make 601 pings due, on top of the cookie and descriptions
    // still queued. Once the output is full, ticks must go on returning Ok without adding to it.
    for (int ms = 0; ms <= 10 * 60 * 1000; ms += 250) {
        ASSERT_EQ(session.tick(t0 + milliseconds(ms)), ClientSession::Status::Ok) << ms;
        most = std::max(most, session.pendingOutputSize());
    }
    EXPECT_LE(most, ClientSession::kOutputCapacity);
    // Guards the check above, which would pass without proving anything if the output had never
    // come near its limit. Full means that less than one more ping would fit.
    EXPECT_GT(most, ClientSession::kOutputCapacity - w::kHeaderSize) << "the output never filled";
}

TEST_F(ClientSessionTest, NoValidCookieWithinFiveSecondsIsAHandshakeTimeout) {
    const Bytes cookie = Cookie();
    // One byte short of a cookie: a partial cookie is no error, but it doesn't stop or extend the
    // timeout, which strikes at exactly 5000 ms after start.
    ASSERT_EQ(Feed(Bytes(cookie.begin(), cookie.begin() + 23)), ClientSession::Status::Ok);
    EXPECT_EQ(session.tick(t0 + milliseconds(4999)), ClientSession::Status::Ok);
    EXPECT_EQ(session.tick(t0 + milliseconds(5000)), ClientSession::Status::Reset);
}

TEST_F(ClientSessionTest, StopForgetsTablesAndPartialInput) {
    Handshake();
    const Bytes report = Report(5, 9, {1});
    // The 40-byte report is cut after its header and 6 bytes of payload. If those 30 bytes
    // survived the restart, they would stand in front of the new cookie and spoil the handshake.
    ASSERT_EQ(Feed(Concat({OddIdDescriptions(), Bytes(report.begin(), report.begin() + 30)})),
              ClientSession::Status::Ok);
    session.stop();
    EXPECT_EQ(session.pendingOutputSize(), 0u);
    session.start(t0);
    // The old half message is gone; the old ids too.
    ASSERT_EQ(Feed(Concat({Cookie(), report})), ClientSession::Status::Ok);
    EXPECT_TRUE(sink.reports.empty());
}

TEST_F(ClientSessionTest, LargestMessageIsAcceptedInPiecesAndFloodsAreTakenInBoundedBites) {
    Handshake();
    ASSERT_EQ(Feed(OddIdDescriptions()), ClientSession::Status::Ok);
    // Padded payload of exactly the largest size, then a report.
    const Bytes big = Message(5, 1234, Bytes(w::kMaxPaddedPayload, 0xab));
    ASSERT_EQ(big.size(), w::kMaxMessageSize);
    // Type 1234 was never described, so the big message is skipped. The report right behind it
    // arrives only if exactly the message's length was stepped over, and pieces of 10007 bytes do
    // not line up with its boundaries.
    ASSERT_EQ(Feed(Concat({big, Report(5, 9, {1})}), 10007), ClientSession::Status::Ok);
    EXPECT_EQ(sink.reports.size(), 1u);

    // Two feed chunks' worth offered at once: only one chunk is taken.
    Bytes flood;
    const Bytes report = Report(5, 9, {2});
    while (flood.size() < 2 * ClientSession::kFeedChunk) flood.insert(flood.end(), report.begin(), report.end());
    // Calls the session directly, because Feed loops until everything is taken and would hide the
    // limit on a single call.
    const ClientSession::FeedResult fed = session.feed(flood.data(), flood.size(), t0);
    EXPECT_EQ(fed.status, ClientSession::Status::Ok);
    EXPECT_EQ(fed.consumed, ClientSession::kFeedChunk);
    ASSERT_EQ(Feed(Bytes(flood.begin() + static_cast<std::ptrdiff_t>(fed.consumed), flood.end())),
              ClientSession::Status::Ok);
    // The 1 is the report delivered after the big message. The flood is a whole number of reports,
    // and one cut by the end of the first chunk must still arrive once, joined with the rest.
    EXPECT_EQ(sink.reports.size(), 1 + flood.size() / report.size());
}

TEST(ClientSessionName, DeviceNamesThatCannotBeDescribedAreRefused) {
    Recorder sink;
    EXPECT_THROW(ClientSession("", sink), std::invalid_argument);
    // The description carries a terminating zero as well: 95 letters make a length of 96, the
    // longest accepted, and 96 letters make 97.
    EXPECT_THROW(ClientSession(std::string(96, 'a'), sink), std::invalid_argument);
    EXPECT_NO_THROW(ClientSession(std::string(95, 'a'), sink));
}

}  // namespace
}  // namespace halvic::vrpn
