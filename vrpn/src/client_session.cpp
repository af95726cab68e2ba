#include "client_session.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace halvic::vrpn {

namespace {

bool IdInRange(std::int32_t id) { return id >= 0 && id < wire::kIdLimit; }

}  // namespace

ClientSession::ClientSession(std::string deviceName, ReportSink &sink)
    : deviceName_(std::move(deviceName)),
      sink_(sink),
      input_(SpareBuffer<kInputCapacity>::Take()) {
    if (deviceName_.empty() || deviceName_.size() > kMaxNameLength) {
        throw std::invalid_argument("device name must be 1 to " + std::to_string(kMaxNameLength) +
                                    " characters long to be described on the wire, not " +
                                    std::to_string(deviceName_.size()));
    }
    if (deviceName_.find('\0') != std::string::npos) {
        throw std::invalid_argument("device name contains a NUL character");
    }
    output_.reserve(kOutputCapacity);
}

void ClientSession::start(SessionClock::time_point now) {
    stop();
    state_ = State::AwaitingCookie;
    startedAt_ = now;

    // Cookie with log mode 0 first; our descriptions may follow at once,
    // both sides write before reading the other's cookie.
    output_.resize(wire::kCookieSize);
    wire::WriteCookie(output_.data());
    const wire::Timestamp time = wire::Now();
    wire::AppendDescription(output_, wire::kSenderDescription, kOurDeviceSender, deviceName_, time,
                            sequence_++);
    wire::AppendDescription(output_, wire::kTypeDescription, kOurPingType, wire::kPingType, time,
                            sequence_++);
    wire::AppendDescription(output_, wire::kTypeDescription, kOurPongType, wire::kPongType, time,
                            sequence_++);
}

void ClientSession::stop() {
    state_ = State::Idle;
    pongSeen_ = false;
    inputBegin_ = inputEnd_ = 0;
    output_.clear();
    outputSent_ = 0;
    forgetServerTables();
}

void ClientSession::forgetServerTables() {
    senderIsDevice_.fill(false);
    typeKind_.fill(TypeKind::Unknown);
}

void ClientSession::consumeOutput(std::size_t count) {
    outputSent_ += std::min(count, pendingOutputSize());
    if (outputSent_ == output_.size()) {
        output_.clear();
        outputSent_ = 0;
    }
}

std::string ClientSession::takeNotice() {
    std::string notice;
    notice.swap(notice_);
    return notice;
}

ClientSession::Status ClientSession::fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason_, sizeof reason_, format, args);
    va_end(args);
    state_ = State::Failed;
    return Status::Reset;
}

void ClientSession::compactInput() {
    if (inputBegin_ == inputEnd_) {
        inputBegin_ = inputEnd_ = 0;
    } else if (inputBegin_ > 0 && kInputCapacity - inputEnd_ < kFeedChunk) {
        // The rest is part of one message, shorter than the largest one.
        std::memmove(input_.get(), input_.get() + inputBegin_, inputEnd_ - inputBegin_);
        inputEnd_ -= inputBegin_;
        inputBegin_ = 0;
    }
}

ClientSession::FeedResult ClientSession::feed(const std::uint8_t *data, std::size_t size,
                                              SessionClock::time_point now) {
    FeedResult result;
    if (state_ == State::Idle) {
        return result;
    }
    if (state_ == State::Failed) {
        result.status = Status::Reset;
        return result;
    }
    compactInput();
    result.consumed = std::min({size, kFeedChunk, kInputCapacity - inputEnd_});
    if (result.consumed > 0) {
        std::memcpy(input_.get() + inputEnd_, data, result.consumed);
        inputEnd_ += result.consumed;
    }

    if (state_ == State::AwaitingCookie) {
        if (inputEnd_ - inputBegin_ < wire::kCookieSize) {
            return result;
        }
        result.status = acceptCookie(now);
        inputBegin_ += wire::kCookieSize;
        if (result.status != Status::Ok) {
            return result;
        }
    }

    // Every message wholly in the buffer; at most the buffer's size in
    // bytes, so the work per call stays bounded.
    while (inputBegin_ < inputEnd_) {
        wire::Frame frame;
        const wire::FrameStatus status =
            wire::ParseFrame(input_.get() + inputBegin_, inputEnd_ - inputBegin_, frame);
        if (status == wire::FrameStatus::NeedMore) {
            break;
        }
        if (status == wire::FrameStatus::Malformed) {
            // The length word is the only field a framing check looks at.
            const std::uint32_t length = inputEnd_ - inputBegin_ >= 4
                                             ? wire::ReadU32(input_.get() + inputBegin_)
                                             : 0;
            result.status = fail("framing error: message length field %lu is outside %lu..%lu",
                                 static_cast<unsigned long>(length),
                                 static_cast<unsigned long>(wire::kHeaderSize),
                                 static_cast<unsigned long>(wire::kMaxMessageSize));
            return result;
        }
        inputBegin_ += frame.wireSize;
        result.status = handleMessage(frame, now);
        if (result.status != Status::Ok) {
            return result;
        }
    }
    return result;
}

ClientSession::Status ClientSession::acceptCookie(SessionClock::time_point now) {
    const std::uint8_t *cookie = input_.get() + inputBegin_;
    constexpr std::size_t kTextSize = wire::kCookieVersionText.size();
    char text[kTextSize + 1];
    for (std::size_t i = 0; i < kTextSize; ++i) {
        // Printable for the diagnostics only; the check works on the bytes.
        text[i] = (cookie[i] >= 0x20 && cookie[i] < 0x7f) ? static_cast<char>(cookie[i]) : '?';
    }
    text[kTextSize] = '\0';

    switch (wire::CheckCookie(cookie)) {
    case wire::CookieCheck::BadVersion:
        return fail("server cookie \"%s\" is not a VRPN 07.x cookie", text);
    case wire::CookieCheck::BadLogMode:
        return fail("server cookie has an invalid log mode byte 0x%02x",
                    cookie[wire::kLogModeOffset]);
    case wire::CookieCheck::MinorVersionDiffers:
        notice_ = std::string("server speaks \"") + text + "\", we speak \"" +
                  std::string(wire::kCookieVersionText) + "\"; minor versions differ, continuing";
        break;
    case wire::CookieCheck::Ok:
        break;
    }
    if (cookie[wire::kLogModeOffset] != '0') {
        // Nothing is ever kept, whatever the server asks for.
        if (!notice_.empty()) {
            notice_ += "; ";
        }
        notice_ += "server cookie asks for log mode ";
        notice_ += static_cast<char>(cookie[wire::kLogModeOffset]);
        notice_ += ", ignored";
    }
    state_ = State::Connected;
    lastPong_ = now;
    nextPing_ = now;
    return Status::Ok;
}

ClientSession::Status ClientSession::handleMessage(const wire::Frame &frame,
                                                   SessionClock::time_point now) {
    const std::int32_t type = frame.header.type;
    const std::int32_t sender = frame.header.sender;

    if (type >= 0) {
        // Ids never described, or out of range, are simply not ours.
        if (!IdInRange(type) || !IdInRange(sender) || !senderIsDevice_[sender]) {
            return Status::Ok;
        }
        switch (typeKind_[type]) {
        case TypeKind::Analog:
            if (wire::DecodeAnalogReport(frame.payload, frame.payloadLength, report_.count,
                                         report_.channels)) {
                report_.time.seconds = frame.header.seconds;
                report_.time.microseconds = frame.header.microseconds;
                sink_.onReport(report_);
            }
            break;
        case TypeKind::Pong:
            lastPong_ = now;
            pongSeen_ = true;
            break;
        case TypeKind::Unknown:
        case TypeKind::Other:
            break;
        }
        return Status::Ok;
    }

    switch (type) {
    case wire::kSenderDescription:
    case wire::kTypeDescription:
        return handleDescription(frame);
    case wire::kDisconnect:
        forgetServerTables();
        return Status::Ok;
    default:
        if (type < wire::kLowestSystemType) {
            return fail("illegal message type %d", static_cast<int>(type));
        }
        return Status::Ok;  // UDP and log descriptions, other system types
    }
}

ClientSession::Status ClientSession::handleDescription(const wire::Frame &frame) {
    const bool isSender = frame.header.type == wire::kSenderDescription;
    const char *what = isSender ? "sender" : "type";
    const std::int32_t id = frame.header.sender;
    if (!IdInRange(id)) {
        return fail("%s description for id %d, outside 0..%d", what, static_cast<int>(id),
                    static_cast<int>(wire::kIdLimit - 1));
    }
    std::string_view name;
    if (!wire::DecodeDescription(frame.payload, frame.payloadLength, name)) {
        return fail("malformed %s description for id %d (%lu-byte payload)", what,
                    static_cast<int>(id), static_cast<unsigned long>(frame.payloadLength));
    }
    if (isSender) {
        senderIsDevice_[id] = name == deviceName_;
    } else if (name == wire::kAnalogChannelType) {
        typeKind_[id] = TypeKind::Analog;
    } else if (name == wire::kPongType) {
        typeKind_[id] = TypeKind::Pong;
    } else {
        typeKind_[id] = TypeKind::Other;
    }
    return Status::Ok;
}

void ClientSession::queueMessage(std::int32_t sender, std::int32_t type) {
    if (output_.size() + wire::kHeaderSize > kOutputCapacity) {
        return;
    }
    const std::size_t at = output_.size();
    output_.resize(at + wire::kHeaderSize);
    wire::EncodeMessage(output_.data() + at, wire::Now(), sender, type, sequence_++, nullptr, 0);
}

ClientSession::Status ClientSession::tick(SessionClock::time_point now) {
    switch (state_) {
    case State::Idle:
        return Status::Ok;
    case State::Failed:
        return Status::Reset;
    case State::AwaitingCookie:
        if (now - startedAt_ >= kHandshakeTimeout) {
            return fail("no valid cookie from the server within %ld ms",
                        static_cast<long>(kHandshakeTimeout.count()));
        }
        return Status::Ok;
    case State::Connected:
        break;
    }
    if (now - lastPong_ >= kPongTimeout) {
        // Only a server that has answered before can be judged frozen by
        // its silence; one that never did is not servicing our device, and
        // dropping it would only repeat the same silence every few seconds.
        if (pongSeen_) {
            return fail("no answer to pings for device \"%s\" within %ld ms; the server seems "
                        "frozen",
                        deviceName_.c_str(), static_cast<long>(kPongTimeout.count()));
        }
    }
    if (now >= nextPing_) {
        queueMessage(kOurDeviceSender, kOurPingType);
        // Keep the cadence even when a tick comes late.
        nextPing_ += kPingInterval;
        if (nextPing_ <= now) {
            nextPing_ = now + kPingInterval;
        }
    }
    return Status::Ok;
}

}  // namespace halvic::vrpn
