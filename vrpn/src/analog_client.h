// What lies behind vrpn_Analog_Remote: one direct-TCP connection to the
// server of one analog device, kept up by mainloop() without ever blocking:
// non-blocking connects retried about every 2 s over the resolved addresses,
// bounded reads fed to a ClientSession, reports handed to the change
// handlers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "address.h"
#include "change_handlers.h"
#include "client_session.h"
#include "diagnostics.h"
#include "platform/socket.h"
#include "vrpn_Analog.h"

namespace halvic::vrpn {

class AnalogClient final : private ReportSink {
public:
    using Clock = SessionClock;

    // Most bytes read from the socket in one mainloop() call.
    static constexpr std::size_t kReadChunk = ClientSession::kFeedChunk;
    static constexpr std::chrono::milliseconds kRetryInterval{2000};
    // A connect still pending after this long is given up (a host that
    // drops SYNs would otherwise hold one attempt for minutes).
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};

    // Resolves the host, blocking; an unresolvable host gives an object that
    // never connects and says so on standard error. Throws
    // std::invalid_argument for a device name that cannot be described.
    explicit AnalogClient(DeviceAddress address);
    ~AnalogClient();

    AnalogClient(const AnalogClient &) = delete;
    AnalogClient &operator=(const AnalogClient &) = delete;

    void mainloop();

    int registerHandler(void *userdata, vrpn_ANALOGCHANGEHANDLER handler) {
        return handlers_.add(userdata, handler);
    }
    int unregisterHandler(void *userdata, vrpn_ANALOGCHANGEHANDLER handler) {
        return handlers_.remove(userdata, handler);
    }

    bool connected() const { return state_ == State::Connected; }

private:
    enum class State { Idle, Connecting, Connected };

    void onReport(const AnalogReport &report) override;

    void startAttempt(Clock::time_point now);
    void checkAttempt(Clock::time_point now);
    void attemptFailed(Clock::time_point now, const std::string &why);
    void onConnected(Clock::time_point now);
    void service(Clock::time_point now);
    bool flushOutput();
    void drop(Clock::time_point now, DiagnosticKind kind, const char *why);
    std::string describeTarget() const;

    DeviceAddress address_;
    std::vector<platform::SocketAddress> resolved_;
    std::string resolveError_;

    platform::Socket socket_;
    ClientSession session_;
    ChangeHandlers handlers_;
    std::unique_ptr<std::uint8_t[]> readBuffer_;

    State state_ = State::Idle;
    std::size_t nextAddress_ = 0;           // index into resolved_
    std::size_t current_ = 0;               // address of the attempt or connection
    bool roundPending_ = false;             // more addresses to try in this round
    Clock::time_point roundStartedAt_{};
    Clock::time_point attemptStartedAt_{};
    Clock::time_point nextRound_{};         // first attempt: at once
    bool announced_ = false;                // handshake reported on stderr
    bool unansweredSaid_ = false;           // pings never answered: said once
    bool inMainloop_ = false;
};

}  // namespace halvic::vrpn
