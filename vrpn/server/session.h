// One client connection of the server, without its socket: what to send
// (cookie, descriptions, reports, pongs) and what to make of what arrives.
// The poll loop moves the bytes; everything here is pure and never blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire.h"

namespace halvic::server {

namespace wire = halvic::vrpn::wire;

// Our own numbering, the layout of a stock analog server.
constexpr std::int32_t kControlSenderId = 0;
constexpr std::int32_t kDeviceSenderId = 1;
constexpr std::int32_t kAnalogTypeId = 4;
constexpr std::int32_t kTextTypeId = 5;
constexpr std::int32_t kPingTypeId = 6;
constexpr std::int32_t kPongTypeId = 7;

// A slow reader needs the newest values, not a backlog: once this much
// output waits, the queued analog reports give way to the newest one. Large
// enough for a reader that is only briefly behind to lose nothing (about
// 30 full-width reports, 370 ms of --motion at 1 kHz), small enough that
// hundreds of stalled clients cost a few MB.
constexpr std::size_t kCoalesceBound = 32 * 1024;
// What cannot be coalesced (pongs to a client that pings but never reads)
// is bounded too: past this the client is dropped.
constexpr std::size_t kMaxQueuedBytes = 256 * 1024;
// A stock sender's largest datagram (Ethernet's MTU less the IP and UDP
// headers); several reports share one up to this size.
constexpr std::size_t kMaxDatagram = 1472;

class Session {
public:
    explicit Session(std::string device);

    // The TCP connection exists: queue our cookie.
    void start();

    // Offers VRPN's UDP channel, as a stock server does on a connection it
    // made by calling a client back: our UDP description (`port`, the
    // dotted IPv4 address of our end) goes before the other descriptions,
    // and the client's own UDP description is taken (takeUdpRequest).
    // Without it the connection is TCP-only and a client's UDP description
    // is ignored. Call before the client's cookie arrives.
    void offerUdp(std::uint16_t port, std::string address);
    // The address and port the client's last UDP description named, once.
    bool takeUdpRequest(std::string &address, std::uint16_t &port);
    // From now on reports go into datagrams (pendingDatagrams), not into
    // the TCP stream; pongs and descriptions stay on TCP. The descriptions
    // of our senders and types go by UDP too, once, ahead of the first
    // report (pendingUdpDescriptions): a stock client reads its UDP socket
    // before its TCP one, and drops a report whose sender it has not heard
    // of yet.
    void useUdp();
    bool usingUdp() const { return udpInUse_; }

    enum class Event {
        None,
        HandshakeComplete,  // the client's cookie was accepted just now
        Failed,             // close the connection; see `error`
    };
    // Consumes input bytes. Partial cookies and messages are kept for the
    // next call. `note` gets a line worth printing (e.g. a minor version
    // mismatch), otherwise stays untouched.
    Event receive(const std::uint8_t *data, std::size_t size, std::string &error,
                  std::string &note);

    bool ready() const { return state_ == State::Ready; }

    // Queues one report; only for a ready session. Past kCoalesceBound the
    // reports still queued whole are dropped for the newest one.
    void queueReport(const double *values, int count, wire::Timestamp time);

    // Whole datagrams of reports, each at most kMaxDatagram bytes, oldest
    // first. Taken away by clearDatagrams, the unsent ones counted as
    // dropped: a datagram that cannot go now is of no use later.
    const std::vector<std::vector<std::uint8_t>> &pendingDatagrams() const { return datagrams_; }
    void clearDatagrams(std::size_t unsent);
    // The datagram of our sender and type descriptions (the very messages
    // the TCP stream carries), until it is sent; empty then, and before
    // useUdp(). Reports go only after it.
    const std::vector<std::uint8_t> &pendingUdpDescriptions() const { return udpDescriptions_; }
    void udpDescriptionsSent() { udpDescriptions_.clear(); }

    const std::uint8_t *pendingData() const { return out_.data() + outStart_; }
    std::size_t pendingSize() const { return out_.size() - outStart_; }
    void consume(std::size_t bytes);
    bool overQueueLimit() const { return pendingSize() > kMaxQueuedBytes; }

    std::uint64_t pingsAnswered() const { return pings_; }
    // What tells a client from a server on a connection we made: a client
    // pings the device it wants (any device, ours or not) and never sends
    // analog reports; a server sends reports and never pings.
    bool sentPings() const { return pingsSeen_ > 0; }
    bool sentReports() const { return reportsSeen_ > 0; }
    // Reports dropped by coalescing, in all.
    std::uint64_t reportsDropped() const { return reportsDropped_; }

private:
    enum class State { Idle, AwaitingCookie, Ready };

    Event handleMessage(const wire::Frame &frame, std::string &error);
    bool learn(std::vector<std::string> &table, const wire::Frame &frame, std::string &error);
    void queueDescriptions();
    std::string_view peerName(const std::vector<std::string> &table, std::int32_t id) const;
    void coalesceReports();
    std::size_t unitSize(std::size_t at) const;

    std::string device_;
    State state_ = State::Idle;
    std::vector<std::uint8_t> in_;
    std::vector<std::uint8_t> out_;
    std::size_t outStart_ = 0;
    // Where the first message not yet begun starts (>= outStart_): the bytes
    // before it belong to the cookie or a message partly sent, which must go
    // out whole.
    std::size_t boundary_ = 0;
    std::uint32_t sequence_ = 0;
    // UDP: what we offer, what the client asked, and the channel itself,
    // whose messages have sequence numbers of their own.
    bool udpOffered_ = false;
    std::uint16_t udpPort_ = 0;
    std::string udpAddress_;
    bool udpRequested_ = false;
    std::string requestedAddress_;
    std::uint16_t requestedPort_ = 0;
    bool udpInUse_ = false;
    std::uint32_t udpSequence_ = 0;
    std::vector<std::vector<std::uint8_t>> datagrams_;
    // Our sender and type descriptions as queued on TCP, and their copy
    // waiting to go by UDP.
    std::vector<std::uint8_t> describedNames_;
    std::vector<std::uint8_t> udpDescriptions_;
    // The client's own ids -> names, learned from its descriptions.
    std::vector<std::string> peerSenders_;
    std::vector<std::string> peerTypes_;
    std::uint64_t pings_ = 0;
    std::uint64_t reportsDropped_ = 0;
    std::uint64_t pingsSeen_ = 0;
    std::uint64_t reportsSeen_ = 0;
};

}  // namespace halvic::server
