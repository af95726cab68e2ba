#include "analog_client.h"

#include <algorithm>

#include "diagnostics.h"

namespace halvic::vrpn {

AnalogClient::AnalogClient(DeviceAddress address)
    : address_(std::move(address)),
      session_(address_.device, *this),
      readBuffer_(new std::uint8_t[kReadChunk]),
      lookup_(address_.host, address_.port) {
    nextRound_ = Clock::now();
}

AnalogClient::~AnalogClient() = default;

std::string AnalogClient::describeTarget() const {
    std::string text = "device \"" + address_.device + "\"";
    if (current_ < resolved_.size()) {
        text += " at " + resolved_[current_].toString();
    }
    return text;
}

void AnalogClient::mainloop() {
    // A handler calling mainloop() again would feed the session from inside
    // its own feed; the outer call finishes the pass instead.
    if (inMainloop_) {
        return;
    }
    inMainloop_ = true;
    const Clock::time_point now = Clock::now();

    switch (state_) {
    case State::Idle:
        if (roundPending_) {
            startAttempt(now);
        } else if (now >= nextRound_) {
            startRound(now);
        }
        break;
    case State::Resolving:
        checkLookup(now);
        break;
    case State::Connecting:
        checkAttempt(now);
        break;
    case State::Connected:
        break;
    }
    if (state_ == State::Connected) {
        service(now);
    }
    inMainloop_ = false;
}

void AnalogClient::startRound(Clock::time_point now) {
    roundStartedAt_ = now;
    nextRound_ = now + kRetryInterval;
    nextAddress_ = 0;
    // Looked up afresh each round: a name that failed heals, and one that
    // moved to another address is followed.
    lookup_.start();
    state_ = State::Resolving;
    checkLookup(now);
}

void AnalogClient::checkLookup(Clock::time_point now) {
    switch (lookup_.state()) {
    case HostLookup::State::Pending:
        return;
    case HostLookup::State::Resolved: {
        std::string unused;
        lookup_.take(resolved_, unused);
        state_ = State::Idle;
        startAttempt(now);
        return;
    }
    case HostLookup::State::Failed:
    case HostLookup::State::Idle: {
        std::string error;
        lookup_.take(resolved_, error);
        resolved_.clear();
        state_ = State::Idle;
        lastProblem_ = "cannot resolve host \"" + address_.host +
                       "\": " + (error.empty() ? "no address found" : error);
        Diagnose(DiagnosticKind::AddressUnresolvable,
                 "cannot resolve host \"%s\" for device \"%s\": %s; trying again every %ld s",
                 address_.host.c_str(), address_.device.c_str(),
                 error.empty() ? "no address found" : error.c_str(),
                 static_cast<long>(
                     std::chrono::duration_cast<std::chrono::seconds>(kRetryInterval).count()));
        return;
    }
    }
}

void AnalogClient::startAttempt(Clock::time_point now) {
    current_ = nextAddress_++;
    roundPending_ = nextAddress_ < resolved_.size();
    attemptStartedAt_ = now;
    std::string error;
    switch (socket_.startConnect(resolved_[current_], error)) {
    case platform::ConnectState::Connected:
        onConnected(now);
        break;
    case platform::ConnectState::InProgress:
        state_ = State::Connecting;
        break;
    case platform::ConnectState::Failed:
        attemptFailed(now, error);
        break;
    }
}

void AnalogClient::checkAttempt(Clock::time_point now) {
    std::string error;
    switch (socket_.checkConnect(error)) {
    case platform::ConnectState::Connected:
        onConnected(now);
        break;
    case platform::ConnectState::Failed:
        attemptFailed(now, error);
        break;
    case platform::ConnectState::InProgress:
        if (now - attemptStartedAt_ >= kConnectTimeout) {
            attemptFailed(now, "no answer within " + std::to_string(kConnectTimeout.count()) +
                                   " ms");
        }
        break;
    }
}

void AnalogClient::attemptFailed(Clock::time_point, const std::string &why) {
    socket_.close();
    state_ = State::Idle;
    lastProblem_ = why;
    Diagnose(DiagnosticKind::ConnectFailed, "cannot connect to %s: %s; retrying every %ld s",
             describeTarget().c_str(), why.c_str(),
             static_cast<long>(
                 std::chrono::duration_cast<std::chrono::seconds>(kRetryInterval).count()));
}

void AnalogClient::onConnected(Clock::time_point now) {
    state_ = State::Connected;
    roundPending_ = false;
    announced_ = false;
    missingChannelSaid_ = false;
    session_.start(now);
}

void AnalogClient::drop(Clock::time_point now, DiagnosticKind kind, const char *why) {
    Diagnose(kind, "%s: %s; reconnecting", describeTarget().c_str(), why);
    if (announced_) ++connectionsLost_;
    announced_ = false;
    lastProblem_ = why;
    socket_.close();
    session_.stop();
    state_ = State::Idle;
    roundPending_ = false;
    // Back on the retry schedule: at once when the last round began long
    // ago, so a server that accepts and drops us is tried once per interval.
    nextRound_ = std::max(now, roundStartedAt_ + kRetryInterval);
}

bool AnalogClient::flushOutput() {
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

void AnalogClient::service(Clock::time_point now) {
    const bool wasAwaitingCookie = !session_.handshakeComplete();
    if (session_.tick(now) == ClientSession::Status::Reset) {
        drop(now,
             wasAwaitingCookie ? DiagnosticKind::HandshakeTimeout : DiagnosticKind::PongTimeout,
             std::string(session_.reason()).c_str());
        return;
    }
    if (session_.takePingsUnanswered() && !unansweredSaid_) {
        unansweredSaid_ = true;
        const long seconds = static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(ClientSession::kPongTimeout).count());
        if (session_.serverDescribedDevice()) {
            Diagnose(DiagnosticKind::DeviceUnserviced,
                     "%s: the server offers this device but has not answered its pings for %ld "
                     "s; it may not be servicing it. Staying connected; reports that come are "
                     "delivered",
                     describeTarget().c_str(), seconds);
        } else {
            Diagnose(DiagnosticKind::DeviceUnanswered,
                     "%s: the server has not answered pings for this device for %ld s and does "
                     "not offer it; it may not publish a device of this name (device names are "
                     "case-sensitive). Staying connected",
                     describeTarget().c_str(), seconds);
        }
    }
    if (!flushOutput()) {
        drop(now, DiagnosticKind::ConnectionLost, "sending to the server failed");
        return;
    }

    const platform::IoResult result = socket_.receive(readBuffer_.get(), kReadChunk);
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
    if (session_.handshakeComplete() && !announced_) {
        announced_ = true;
        ++connectionsMade_;
        Diagnose(DiagnosticKind::Connected, "connected to %s", describeTarget().c_str());
    }
}

void AnalogClient::onReport(const AnalogReport &report) { handlers_.dispatch(report); }

void AnalogClient::reportMissingChannel(int channel, int channelsSent) {
    if (missingChannelSaid_) return;
    missingChannelSaid_ = true;
    // Called from the report path: no allocation, so no describeTarget().
    Diagnose(DiagnosticKind::MissingChannel,
             "device \"%s\" sends %d channel%s; channel %d asked for: readings stay 0 until a "
             "report carries it",
             address_.device.c_str(), channelsSent, channelsSent == 1 ? "" : "s", channel);
}

}  // namespace halvic::vrpn
