/*
 * Turns a client's TCP bytes into session events and queues the replies, without touching a
 * socket. start() queues our cookie; receive() then waits for the client's cookie, queues the
 * descriptions and from there on handles whole messages, and reports are accepted only from that
 * point. Input that is not yet a whole message waits in in_. Output waits in out_, where outStart_
 * marks what has already gone out and boundary_ the first message not yet begun. After useUdp()
 * reports go to datagrams_ instead, while pongs stay in out_.
 */
#include "session.h"

#include <cstring>
#include <utility>

namespace halvic::server {

namespace {

// The index is the type id sent to the client, so the order must match the ids in session.h: entry
// 4 is kAnalogTypeId, entry 7 kPongTypeId.
constexpr std::string_view kTypeNames[] = {
    "VRPN_Connection_Got_First_Connection",
    "VRPN_Connection_Got_Connection",
    "VRPN_Connection_Dropped_Connection",
    "VRPN_Connection_Dropped_Last_Connection",
    wire::kAnalogChannelType,
    wire::kTextType,
    wire::kPingType,
    wire::kPongType,
};
// Catches a missing or extra name, but not two names swapped.
static_assert(sizeof kTypeNames / sizeof kTypeNames[0] == kPongTypeId + 1);

}  // namespace

Session::Session(std::string device) : device_(std::move(device)) {}

void Session::start() {
    if (state_ != State::Idle) return;
    std::uint8_t cookie[wire::kCookieSize];
    wire::WriteCookie(cookie);
    out_.insert(out_.end(), cookie, cookie + sizeof cookie);
    // The cookie has no message header, so boundary_ starts behind it; unitSize() must never be
    // asked to read a length there.
    boundary_ = out_.size();
    state_ = State::AwaitingCookie;
}

void Session::offerUdp(std::uint16_t port, std::string address) {
    udpOffered_ = true;
    udpPort_ = port;
    udpAddress_ = std::move(address);
}

// Clearing the flag makes each request come out once. If several descriptions arrived since the
// last call, the newest has overwritten the others.
bool Session::takeUdpRequest(std::string &address, std::uint16_t &port) {
    if (!udpRequested_) return false;
    udpRequested_ = false;
    address = requestedAddress_;
    port = requestedPort_;
    return true;
}

// After Failed the handled bytes are still in in_, so the session must not be fed again.
Session::Event Session::receive(const std::uint8_t *data, std::size_t size, std::string &error,
                                std::string &note) {
    if (state_ == State::Idle) {
        error = "data before the connection started";
        return Event::Failed;
    }
    in_.insert(in_.end(), data, data + size);
    Event event = Event::None;
    std::size_t used = 0;
    if (state_ == State::AwaitingCookie) {
        // A short cookie stays in in_, and the next call checks the whole of it again from the
        // start.
        if (in_.size() < wire::kCookieSize) return Event::None;
        switch (wire::CheckCookie(in_.data())) {
        case wire::CookieCheck::Ok:
            break;
        case wire::CookieCheck::MinorVersionDiffers:
            note = "client's minor version differs ('" +
                   std::string(reinterpret_cast<const char *>(in_.data()), 16) +
                   "'); going on";
            break;
        case wire::CookieCheck::BadVersion:
            error = "bad cookie from client (not VRPN 07.xx)";
            return Event::Failed;
        case wire::CookieCheck::BadLogMode:
            error = "bad log mode in the client's cookie";
            return Event::Failed;
        }
        // A log mode the client asks for is never acted on: this server keeps
        // no log files.
        used = wire::kCookieSize;
        // The rest of the input may already hold messages sent right behind the cookie, so control
        // falls through to the loop below instead of returning.
        state_ = State::Ready;
        queueDescriptions();
        event = Event::HandshakeComplete;
    }
    for (;;) {
        wire::Frame frame;
        const auto status = wire::ParseFrame(in_.data() + used, in_.size() - used, frame);
        if (status == wire::FrameStatus::NeedMore) break;
        if (status == wire::FrameStatus::Malformed) {
            error = "framing error in the client's messages";
            return Event::Failed;
        }
        used += frame.wireSize;
        if (handleMessage(frame, error) == Event::Failed) return Event::Failed;
    }
    // Removes all handled bytes in one go; a message cut short moves to the front, where the next
    // call's bytes complete it.
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(used));
    return event;
}

// System types are negative and are dealt with first; what reaches the name lookup is one of the
// client's own type ids, which mean nothing without its descriptions.
Session::Event Session::handleMessage(const wire::Frame &frame, std::string &error) {
    const std::int32_t type = frame.header.type;
    if (type == wire::kSenderDescription) {
        return learn(peerSenders_, frame, error) ? Event::None : Event::Failed;
    }
    if (type == wire::kTypeDescription) {
        return learn(peerTypes_, frame, error) ? Event::None : Event::Failed;
    }
    // Forgets the names but keeps the session open: until the client describes its ids again, its
    // pings match no name and get no pong.
    if (type == wire::kDisconnect) {
        peerSenders_.clear();
        peerTypes_.clear();
        return Event::None;
    }
    if (type < wire::kLowestSystemType) {
        error = "illegal message type " + std::to_string(type);
        return Event::Failed;
    }
    if (type == wire::kUdpDescription && udpOffered_) {
        // The port in the sender field, the address as NUL-ended text; a
        // description that is neither is ignored, as on a TCP-only
        // connection, and reports stay on TCP.
        const std::int32_t port = frame.header.sender;
        const auto *text = reinterpret_cast<const char *>(frame.payload);
        const void *end = std::memchr(text, 0, frame.payloadLength);
        if (port > 0 && port <= 65535 && end != nullptr) {
            requestedAddress_.assign(text, static_cast<const char *>(end));
            requestedPort_ = static_cast<std::uint16_t>(port);
            udpRequested_ = true;
        }
        return Event::None;
    }
    // UDP descriptions on a TCP-only connection, log descriptions (no log
    // files, ever) and the other system types are ignored.
    if (type < 0) return Event::None;

    const std::string_view typeName = peerName(peerTypes_, type);
    // Counted for any device, unlike pings_ below, which counts just the pings that named ours and
    // were answered.
    if (typeName == wire::kPingType) ++pingsSeen_;
    if (typeName == wire::kAnalogChannelType) ++reportsSeen_;
    if (typeName == wire::kPingType &&
        peerName(peerSenders_, frame.header.sender) == device_) {
        // The pong carries our own ids, not the client's, and has no payload. It joins the TCP
        // stream even when reports go by UDP.
        wire::AppendMessage(out_, wire::Now(), kDeviceSenderId, kPongTypeId, sequence_++, nullptr,
                            0);
        ++pings_;
    }
    // Text messages and anything else of the client's are of no interest.
    return Event::None;
}

// In a description the sender field holds the id being described. Describing an id again replaces
// its name.
bool Session::learn(std::vector<std::string> &table, const wire::Frame &frame,
                    std::string &error) {
    const std::int32_t id = frame.header.sender;
    std::string_view name;
    // The upper limit also bounds the resize below, so one message cannot make the table grow
    // without end.
    if (id < 0 || id >= wire::kIdLimit ||
        !wire::DecodeDescription(frame.payload, frame.payloadLength, name)) {
        error = "bad description from client (id " + std::to_string(id) + ", " +
                std::to_string(frame.payloadLength) + "-byte payload)";
        return false;
    }
    const auto index = static_cast<std::size_t>(id);
    // Ids may arrive in any order: id 5 in an empty table makes six entries, with 0 to 4 left
    // empty until they are described.
    if (table.size() <= index) table.resize(index + 1);
    table[index].assign(name.data(), name.size());
    return true;
}

// An unknown id gives an empty view. The view points into the table, so it must not be kept across
// learn() or a disconnect.
std::string_view Session::peerName(const std::vector<std::string> &table,
                                   std::int32_t id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= table.size()) return {};
    return table[static_cast<std::size_t>(id)];
}

void Session::queueDescriptions() {
    const wire::Timestamp now = wire::Now();
    if (udpOffered_) {
        wire::AppendUdpDescription(out_, udpPort_, udpAddress_, now, sequence_++);
    }
    // Taken after the UDP description, so that the copy made for the datagram holds the sender and
    // type names alone.
    const std::size_t namesStart = out_.size();
    wire::AppendDescription(out_, wire::kSenderDescription, kControlSenderId,
                            wire::kControlSender, now, sequence_++);
    wire::AppendDescription(out_, wire::kSenderDescription, kDeviceSenderId, device_, now,
                            sequence_++);
    for (std::int32_t id = 0; id <= kPongTypeId; ++id) {
        wire::AppendDescription(out_, wire::kTypeDescription, id,
                                kTypeNames[static_cast<std::size_t>(id)], now, sequence_++);
    }
    // Copied now because consume() removes these bytes from out_ once they are sent.
    describedNames_.assign(out_.begin() + static_cast<std::ptrdiff_t>(namesStart), out_.end());
}

// Call after the handshake: before it describedNames_ is empty, and the early return keeps a later
// call from filling the copy. That return also stops the descriptions from being sent twice.
void Session::useUdp() {
    if (udpInUse_) return;
    udpInUse_ = true;
    udpDescriptions_ = describedNames_;
}

void Session::queueReport(const double *values, int count, wire::Timestamp time) {
    if (state_ != State::Ready) return;
    if (udpInUse_) {
        const std::size_t size = wire::EncodedSize(wire::AnalogPayloadSize(count));
        // Opens a new datagram when the report would not fit whole, since a message is never split
        // over two.
        if (datagrams_.empty() || datagrams_.back().size() + size > kMaxDatagram) {
            datagrams_.emplace_back();
            datagrams_.back().reserve(kMaxDatagram);
        }
        wire::AppendAnalogReport(datagrams_.back(), kDeviceSenderId, kAnalogTypeId, values, count,
                                 time, udpSequence_++);
        return;
    }
    wire::AppendAnalogReport(out_, kDeviceSenderId, kAnalogTypeId, values, count, time,
                             sequence_++);
    // Checked after appending, so the report just queued is the newest and survives.
    if (pendingSize() > kCoalesceBound) coalesceReports();
}

// The length word at the start of a message counts its header, which is taken off because
// EncodedSize() expects the payload size. `at` must be the start of a message.
std::size_t Session::unitSize(std::size_t at) const {
    // Everything queued from `boundary_` on is a whole message of ours.
    return wire::EncodedSize(wire::ReadU32(out_.data() + at) - wire::kHeaderSize);
}

// Drops every report queued from boundary_ on except the last, leaving the other messages in
// order. For example, report A, pong, report B, report C becomes pong, report C, and
// reportsDropped_ grows by 2.
void Session::coalesceReports() {
    const auto isReport = [this](std::size_t at) {
        const std::uint8_t *header = out_.data() + at;
        return static_cast<std::int32_t>(wire::ReadU32(header + 12)) == kDeviceSenderId &&
               static_cast<std::int32_t>(wire::ReadU32(header + 16)) == kAnalogTypeId;
    };
    std::size_t newest = out_.size();
    // Starts at boundary_, not outStart_: a report already partly sent has to go out whole or the
    // client would lose its place in the stream.
    for (std::size_t at = boundary_; at < out_.size(); at += unitSize(at))
        if (isReport(at)) newest = at;
    if (newest == out_.size()) return;

    // The newest report is kept aside: moving later messages forward may
    // overwrite its place.
    std::uint8_t kept[wire::EncodedSize(wire::AnalogPayloadSize(wire::kMaxChannels))];
    const std::size_t keptSize = unitSize(newest);
    std::memcpy(kept, out_.data() + newest, keptSize);

    // Compacted in place, in order: no allocation, so the queue's memory
    // stays what it was.
    std::size_t write = boundary_;
    for (std::size_t read = boundary_; read < out_.size();) {
        const std::size_t size = unitSize(read);
        if (read == newest) {
            std::memcpy(out_.data() + write, kept, keptSize);
            write += keptSize;
        } else if (isReport(read)) {
            ++reportsDropped_;
        } else {
            // Source and target can overlap when the gap is smaller than the message, hence
            // memmove.
            std::memmove(out_.data() + write, out_.data() + read, size);
            write += size;
        }
        read += size;
    }
    out_.resize(write);
}

void Session::clearDatagrams(std::size_t unsent) {
    // Keeps the start index below from wrapping under zero. The unsent datagrams are the last
    // ones: with 5 queued and 2 unsent, those at 3 and 4 are counted.
    if (unsent > datagrams_.size()) unsent = datagrams_.size();
    for (std::size_t i = datagrams_.size() - unsent; i < datagrams_.size(); ++i) {
        // Every report of a datagram has the same size.
        const std::vector<std::uint8_t> &datagram = datagrams_[i];
        const std::size_t each =
            wire::EncodedSize(wire::ReadU32(datagram.data()) - wire::kHeaderSize);
        reportsDropped_ += datagram.size() / each;
    }
    datagrams_.clear();
}

void Session::consume(std::size_t bytes) {
    if (bytes > pendingSize()) bytes = pendingSize();
    // May stop inside a message; boundary_ then steps over whole messages until it is no longer
    // behind. With boundary_ at 100, a 48-byte message there and outStart_ at 120, it moves to
    // 148.
    outStart_ += bytes;
    while (boundary_ < outStart_) boundary_ += unitSize(boundary_);
    if (outStart_ == out_.size()) {
        out_.clear();
        outStart_ = 0;
        boundary_ = 0;
    } else if (outStart_ >= 64 * 1024 && outStart_ * 2 >= out_.size()) {
        // Waiting until at least half the buffer is sent means no more bytes are moved than were
        // freed. Both offsets shift with the data.
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(outStart_));
        boundary_ -= outStart_;
        outStart_ = 0;
    }
}

}  // namespace halvic::server
