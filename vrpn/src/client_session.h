// The client side of one VRPN connection as a state machine over bytes and
// time, with no sockets: it produces what we send (cookie, descriptions,
// pings), takes what the server sends in any split, keeps the server's id
// tables and hands on the reports of our device. Everything that arrives is
// checked before use; the input buffer is allocated once, so no report costs
// an allocation.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "spare_buffer.h"
#include "wire.h"

namespace halvic::vrpn {

using SessionClock = std::chrono::steady_clock;

// One accepted analog report of our device.
struct AnalogReport {
    wire::Timestamp time;  // the header's seconds and microseconds
    int count = 0;         // 0 .. wire::kMaxChannels
    double channels[wire::kMaxChannels] = {};
};

class ReportSink {
public:
    virtual void onReport(const AnalogReport &report) = 0;

protected:
    ~ReportSink() = default;
};

class ClientSession {
public:
    // Bytes handed to feed() in one call are taken up to this many; the
    // input buffer holds one whole largest message plus one such chunk, so a
    // chunk of this size is always taken whole.
    static constexpr std::size_t kFeedChunk = 64 * 1024;
    static constexpr std::size_t kInputCapacity = wire::kMaxMessageSize + kFeedChunk;
    // Cookie, descriptions and a few pings; a ping that does not fit while
    // the server reads nothing is skipped, the pong time-out then decides.
    static constexpr std::size_t kOutputCapacity = 4096;

    static constexpr std::chrono::milliseconds kPingInterval{1000};
    static constexpr std::chrono::milliseconds kPongTimeout{5000};
    static constexpr std::chrono::milliseconds kHandshakeTimeout{5000};

    // Our own ids, in the order we describe them.
    static constexpr std::int32_t kOurDeviceSender = 0;
    static constexpr std::int32_t kOurPingType = 0;
    static constexpr std::int32_t kOurPongType = 1;

    // Longest name a description can carry.
    static constexpr std::size_t kMaxNameLength = wire::kMaxDescribedName;

    enum class Status {
        Ok,     // carry on
        Reset,  // drop the connection; reason() says why
    };

    struct FeedResult {
        Status status = Status::Ok;
        std::size_t consumed = 0;  // bytes taken from the call's data
    };

    // `deviceName` is matched exactly against the server's sender names; it
    // must be 1..kMaxNameLength characters (std::invalid_argument otherwise).
    // `sink` receives the reports and must outlive the session.
    ClientSession(std::string deviceName, ReportSink &sink);

    ClientSession(const ClientSession &) = delete;
    ClientSession &operator=(const ClientSession &) = delete;

    // A new connection exists: forgets everything about the previous one and
    // queues our cookie and descriptions.
    void start(SessionClock::time_point now);
    // The connection is gone: forgets the server's tables and all buffered
    // bytes in both directions. feed() and tick() do nothing until start().
    void stop();

    bool handshakeComplete() const { return state_ == State::Connected; }

    // Takes received bytes (any split). Reports of our device reach the sink
    // during the call. At most kFeedChunk bytes are taken per call.
    FeedResult feed(const std::uint8_t *data, std::size_t size, SessionClock::time_point now);

    // The time-driven part: queues a ping once a second after the handshake,
    // and asks for a reset when no cookie came within kHandshakeTimeout of
    // start(), or when a server that has answered a ping on this connection
    // then stays silent for kPongTimeout. A server that has never answered
    // is kept: stock servers answer only for a device they publish and
    // service, and may stream its reports all the same.
    Status tick(SessionClock::time_point now);

    // Bytes waiting to be sent, and how many of them went out.
    const std::uint8_t *pendingOutput() const { return output_.data() + outputSent_; }
    std::size_t pendingOutputSize() const { return output_.size() - outputSent_; }
    void consumeOutput(std::size_t count);

    // Why the last Reset was asked for.
    std::string_view reason() const { return reason_; }
    // A non-fatal remark about the server (other minor version, log mode
    // requested and ignored); empty when there is none. Cleared by the call.
    std::string takeNotice();

    // True once the server has answered one of our pings on this connection:
    // stock servers answer only for a device they publish.
    bool answeredPing() const { return pongSeen_; }

private:
    enum class State { Idle, AwaitingCookie, Connected, Failed };
    enum class TypeKind : std::uint8_t { Unknown, Analog, Pong, Other };

    Status fail(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    Status acceptCookie(SessionClock::time_point now);
    Status handleMessage(const wire::Frame &frame, SessionClock::time_point now);
    Status handleDescription(const wire::Frame &frame);
    void forgetServerTables();
    void queueMessage(std::int32_t sender, std::int32_t type);
    void compactInput();

    std::string deviceName_;
    ReportSink &sink_;
    State state_ = State::Idle;

    SpareBuffer<kInputCapacity>::Owned input_;
    std::size_t inputBegin_ = 0;  // first unparsed byte
    std::size_t inputEnd_ = 0;    // one past the last received byte

    std::vector<std::uint8_t> output_;  // capacity reserved once
    std::size_t outputSent_ = 0;
    std::uint32_t sequence_ = 0;  // continues over reconnections, as VRPN's does

    // The server's ids: is this sender our device, what is this type.
    std::array<bool, wire::kIdLimit> senderIsDevice_{};
    std::array<TypeKind, wire::kIdLimit> typeKind_{};

    bool pongSeen_ = false;  // on this connection

    SessionClock::time_point startedAt_{};
    SessionClock::time_point lastPong_{};  // or the handshake's completion
    SessionClock::time_point nextPing_{};

    AnalogReport report_;
    char reason_[200] = {};
    std::string notice_;
};

}  // namespace halvic::vrpn
