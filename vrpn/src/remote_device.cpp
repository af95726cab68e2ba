#include "remote_device.h"

#include <algorithm>
#include <utility>

#include "diagnostics.h"

namespace halvic::vrpn {

namespace {

// For the diagnostics that say when the next try comes.
long RetrySeconds() {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(ConnectionRounds::kRetryInterval)
            .count());
}

}  // namespace

RemoteDevice::RemoteDevice(DeviceAddress address)
    : address_(std::move(address)),
      session_(address_.device, *this),
      readBuffer_(SpareBuffer<kReadChunk>::Take()),
      rounds_(address_.host, address_.port, Clock::now()) {}

RemoteDevice::~RemoteDevice() = default;

std::string RemoteDevice::describeTarget() const {
    std::string text = "device \"" + address_.device + "\"";
    if (const platform::SocketAddress *at = rounds_.current()) {
        text += " at " + at->toString();
    }
    return text;
}

void RemoteDevice::mainloop() {
    // A handler calling mainloop() again would feed the session from inside
    // its own feed; the outer call finishes the pass instead.
    if (inMainloop_) {
        return;
    }
    inMainloop_ = true;
    reportsInPass_ = 0;
    const bool mayHaveInput = !std::exchange(quietAtLastWait_, false);
    const Clock::time_point now = Clock::now();

    switch (state_) {
    case State::Idle:
        nextAttempt(now);
        break;
    case State::Connecting:
        checkAttempt(now);
        break;
    case State::Connected:
        break;
    }
    if (state_ == State::Connected) {
        service(now, mayHaveInput);
    }
    inMainloop_ = false;
}

bool RemoteDevice::waitForInput(platform::WakeFlag &stop, std::chrono::microseconds limit,
                                std::chrono::microseconds inputGap) {
    // A connect in progress or no socket at all: the next round or the
    // attempt's check comes on time, which is all the wait must give.
    quietAtLastWait_ = false;
    if (state_ != State::Connected) {
        coalescing_ = false;
        return stop.waitFor(limit);
    }
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    // Two gap passes in a row that took one report or none: the stream has
    // slowed to a report a gap or less, and its input wakes the passes
    // again. One such pass is not enough: a server's pace stumbles now and
    // then, and each way back costs passes.
    if (coalescing_) {
        thinPasses_ = reportsInPass_ < 2 ? thinPasses_ + 1 : 0;
        if (thinPasses_ >= 2) coalescing_ = false;
    }
    if (coalescing_) {
        // Streaming faster than a report a gap: a pass at the end of each
        // gap takes everything that came meanwhile, so the passes stay as
        // few as a plain wait's however fast the server sends.
        const Clock::time_point began = Clock::now();
        const Clock::time_point due = std::min(lastInputPass_ + inputGap, began + limit);
        if (due > began && stop.waitFor(duration_cast<microseconds>(due - began))) return true;
        lastInputPass_ = Clock::now();
        return stop.raised();
    }
    switch (stop.waitForOrReadable(socket_, limit)) {
    case platform::WakeCause::Raised:
        return true;
    case platform::WakeCause::Readable: {
        const Clock::time_point now = Clock::now();
        // Two wake-ups by input within half a gap: a fast stream, whose
        // next input is better left to gather for a gap.
        coalescing_ = now - lastInputPass_ < inputGap / 2;
        thinPasses_ = 0;
        lastInputPass_ = now;
        return false;
    }
    case platform::WakeCause::TimedOut:
        // Nothing to read when the time was up: the pass that follows skips
        // its read, which is the one system call an idle pass would make
        // beside the wait. Input that comes meanwhile ends the next wait at
        // once instead.
        quietAtLastWait_ = true;
        return false;
    case platform::WakeCause::TimedOutUnwatched:
        return false;
    }
    return stop.raised();
}

void RemoteDevice::nextAttempt(Clock::time_point now) {
    std::string error;
    switch (rounds_.next(now, error)) {
    case ConnectionRounds::Step::Wait:
        return;
    case ConnectionRounds::Step::LookupFailed:
        lastProblem_ = "cannot resolve host \"" + address_.host + "\": " + error;
        Diagnose(DiagnosticKind::AddressUnresolvable,
                 "cannot resolve host \"%s\" for device \"%s\": %s; trying again every %ld s",
                 address_.host.c_str(), address_.device.c_str(), error.c_str(), RetrySeconds());
        return;
    case ConnectionRounds::Step::Connect:
        break;
    }
    switch (socket_.startConnect(*rounds_.current(), error)) {
    case platform::ConnectState::Connected:
        onConnected(now);
        break;
    case platform::ConnectState::InProgress:
        state_ = State::Connecting;
        break;
    case platform::ConnectState::Failed:
        attemptFailed(error);
        break;
    }
}

void RemoteDevice::checkAttempt(Clock::time_point now) {
    std::string error;
    switch (socket_.checkConnect(error)) {
    case platform::ConnectState::Connected:
        onConnected(now);
        break;
    case platform::ConnectState::Failed:
        attemptFailed(error);
        break;
    case platform::ConnectState::InProgress:
        if (rounds_.attemptOverdue(now)) {
            attemptFailed("no answer within " +
                          std::to_string(ConnectionRounds::kConnectTimeout.count()) + " ms");
        }
        break;
    }
}

void RemoteDevice::attemptFailed(const std::string &why) {
    socket_.close();
    state_ = State::Idle;
    lastProblem_ = why;
    Diagnose(DiagnosticKind::ConnectFailed, "cannot connect to %s: %s; retrying every %ld s",
             describeTarget().c_str(), why.c_str(), RetrySeconds());
}

void RemoteDevice::onConnected(Clock::time_point now) {
    state_ = State::Connected;
    rounds_.connected();
    announced_ = false;
    reportSeen_ = false;
    noReportsSaid_ = false;
    missingChannelSaid_ = false;
    target_ = describeTarget();
    session_.start(now);
}

void RemoteDevice::drop(Clock::time_point now, DiagnosticKind kind, const char *why) {
    // The loss of a connection that was announced is a change of state;
    // one that never got that far is a failed attempt, repeated each round.
    if (announced_) {
        Announce(kind, "%s: %s; reconnecting", describeTarget().c_str(), why);
        ++connectionsLost_;
    } else {
        Diagnose(kind, "%s: %s; reconnecting", describeTarget().c_str(), why);
    }
    announced_ = false;
    lastProblem_ = why;
    socket_.close();
    session_.stop();
    state_ = State::Idle;
    rounds_.connectionLost(now);
}

bool RemoteDevice::flushOutput() {
    // Two sends at most: one may be cut short by the socket's buffer end.
    for (int i = 0; i < 2 && session_.pendingOutputSize() > 0; ++i) {
        const platform::IoResult result =
            socket_.send(session_.pendingOutput(), session_.pendingOutputSize());
        if (result.status == platform::IoStatus::Ok) {
            session_.consumeOutput(result.bytes);
            if (result.bytes == 0) {
                break;
            }
        } else if (result.status == platform::IoStatus::WouldBlock) {
            break;
        } else {
            return false;
        }
    }
    return true;
}

void RemoteDevice::service(Clock::time_point now, bool mayHaveInput) {
    const bool wasAwaitingCookie = !session_.handshakeComplete();
    if (session_.tick(now) == ClientSession::Status::Reset) {
        drop(now,
             wasAwaitingCookie ? DiagnosticKind::HandshakeTimeout : DiagnosticKind::PongTimeout,
             std::string(session_.reason()).c_str());
        return;
    }
    if (announced_ && !reportSeen_ && !noReportsSaid_ && now - connectedAt_ >= kNoReportsNotice) {
        noReportsSaid_ = true;
        sayNoReports();
    }
    if (!flushOutput()) {
        drop(now, DiagnosticKind::ConnectionLost, "sending to the server failed");
        return;
    }

    const platform::IoResult result = mayHaveInput
                                          ? socket_.receive(readBuffer_.get(), kReadChunk)
                                          : platform::IoResult{platform::IoStatus::WouldBlock, 0};
    switch (result.status) {
    case platform::IoStatus::Ok: {
        std::size_t offset = 0;
        while (offset < result.bytes) {
            const ClientSession::FeedResult fed =
                session_.feed(readBuffer_.get() + offset, result.bytes - offset, now);
            if (fed.status == ClientSession::Status::Reset) {
                drop(now, DiagnosticKind::ProtocolError, std::string(session_.reason()).c_str());
                return;
            }
            if (fed.consumed == 0) {
                break;  // cannot happen with reads of at most one feed chunk
            }
            offset += fed.consumed;
        }
        break;
    }
    case platform::IoStatus::WouldBlock:
        break;
    case platform::IoStatus::Closed:
        // The server closed first: an orderly close of our side now would
        // park its end of the connection in TIME_WAIT for a minute or so,
        // and stock servers, which bind without port reuse, could not
        // listen on their port again until then.
        socket_.abort();
        drop(now, DiagnosticKind::ConnectionLost, "the server closed the connection");
        return;
    case platform::IoStatus::Error:
        drop(now, DiagnosticKind::ConnectionLost, "the connection was reset or failed");
        return;
    }

    const std::string notice = session_.takeNotice();
    if (!notice.empty()) {
        Diagnose(DiagnosticKind::CookieNote, "%s: %s", describeTarget().c_str(), notice.c_str());
    }
    if (session_.handshakeComplete()) announceConnected(now);
}

void RemoteDevice::announceConnected(Clock::time_point now) {
    if (announced_) return;
    announced_ = true;
    connectedAt_ = now;
    ++connectionsMade_;
    Announce(DiagnosticKind::Connected, "connected to %s", target_.c_str());
}

void RemoteDevice::sayNoReports() {
    // A stock server describes back any sender name a client describes, so
    // its description proves nothing; an answered ping does show that the
    // server has a device of this name.
    const long seconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(kNoReportsNotice).count());
    if (session_.answeredPing()) {
        Announce(DiagnosticKind::NoReports,
                 "%s: connected, and the server answers for this device, but no report for %ld "
                 "s; a device reports when its values change. Staying connected",
                 target_.c_str(), seconds);
    } else {
        Announce(DiagnosticKind::NoReports,
                 "%s: connected, but no report of device \"%s\" for %ld s; device names are "
                 "case-sensitive, and the server may not publish this name. Staying connected",
                 target_.c_str(), address_.device.c_str(), seconds);
    }
}

void RemoteDevice::onReport(const AnalogReport &report) {
    // The handshake and a report can arrive in one read; the state lines
    // keep their order all the same.
    if (!announced_) announceConnected(Clock::now());
    ++reportsInPass_;
    handlers_.dispatch(report);
    if (!reportSeen_) {
        reportSeen_ = true;
        // After the handlers: whoever acts on this line finds the values of
        // this report in place.
        Announce(DiagnosticKind::FirstReport, "first report from %s: %d channel%s",
                 target_.c_str(), report.count, report.count == 1 ? "" : "s");
    }
}

void RemoteDevice::reportMissingChannel(int channel, int channelsSent) {
    if (missingChannelSaid_) return;
    missingChannelSaid_ = true;
    // Called from the report path: no allocation, so no describeTarget().
    Announce(DiagnosticKind::MissingChannel,
             "device \"%s\" sends %d channel%s; channel %d asked for: readings stay 0 until a "
             "report carries it",
             address_.device.c_str(), channelsSent, channelsSent == 1 ? "" : "s", channel);
}

}  // namespace halvic::vrpn
