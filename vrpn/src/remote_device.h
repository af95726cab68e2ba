// What lies behind vrpn_Analog_Remote: one direct-TCP connection to the
// server of one analog device, kept up by mainloop() without ever blocking:
// rounds about every 2 s of a name lookup (on a helper thread) and
// non-blocking connects over the addresses found, bounded reads fed to a
// ClientSession, reports handed to the change handlers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "address.h"
#include "change_handlers.h"
#include "client_session.h"
#include "connection_rounds.h"
#include "diagnostics.h"
#include "platform/socket.h"
#include "platform/timing.h"
#include "spare_buffer.h"
#include "vrpn_Analog.h"

namespace halvic::vrpn {

class RemoteDevice final : private ReportSink {
public:
    using Clock = SessionClock;

    // A connection with no report of our device this long after the
    // handshake is explained once.
    static constexpr std::chrono::milliseconds kNoReportsNotice{5000};

    // Most bytes read from the socket in one mainloop() call.
    static constexpr std::size_t kReadChunk = ClientSession::kFeedChunk;

    // Returns at once: the host is looked up by the first mainloop() and
    // again at each retry round, so a lookup that fails for a while (no
    // network yet) heals by itself. Throws std::invalid_argument for a
    // device name that cannot be described.
    explicit RemoteDevice(DeviceAddress address);
    // Never waits for a lookup still under way: it is abandoned.
    ~RemoteDevice();

    RemoteDevice(const RemoteDevice &) = delete;
    RemoteDevice &operator=(const RemoteDevice &) = delete;

    void mainloop();

    // Between two mainloop() calls: until `stop` is raised, `limit` passes
    // or, while connected, the socket has input. A stream whose input woke
    // two waits within half of `inputGap` gets one pass a gap instead,
    // until two such passes in a row take one report or none. True when
    // `stop` is raised. A wait that ran out with nothing to read spares the
    // next mainloop() its read.
    bool waitForInput(platform::WakeFlag &stop, std::chrono::microseconds limit,
                      std::chrono::microseconds inputGap);

    int registerHandler(void *userdata, vrpn_ANALOGCHANGEHANDLER handler) {
        return handlers_.add(userdata, handler);
    }
    int unregisterHandler(void *userdata, vrpn_ANALOGCHANGEHANDLER handler) {
        return handlers_.remove(userdata, handler);
    }

    // Once per connection: a handler needs a channel the reports lack.
    void reportMissingChannel(int channel, int channelsSent);

    // How the connection stands, for programs that show it (halvic-monitor):
    // whether the server's cookie has been accepted on the current
    // connection, how many connections got that far and how many of those
    // were lost since, and why the last connection or attempt ended.
    bool handshakeComplete() const { return state_ == State::Connected && announced_; }
    std::uint64_t connectionsMade() const { return connectionsMade_; }
    std::uint64_t connectionsLost() const { return connectionsLost_; }
    const std::string &lastProblem() const { return lastProblem_; }
    // "device "NAME" at ADDRESS" (the address once one is being tried).
    std::string describeTarget() const;

private:
    // Idle: no socket; the rounds say when to look up and what to try.
    enum class State { Idle, Connecting, Connected };

    void onReport(const AnalogReport &report) override;

    void nextAttempt(Clock::time_point now);
    void checkAttempt(Clock::time_point now);
    void attemptFailed(const std::string &why);
    void onConnected(Clock::time_point now);
    void service(Clock::time_point now, bool mayHaveInput);
    bool flushOutput();
    void drop(Clock::time_point now, DiagnosticKind kind, const char *why);
    void announceConnected(Clock::time_point now);
    void sayNoReports();

    DeviceAddress address_;

    platform::Socket socket_;
    ClientSession session_;
    ChangeHandlers handlers_;
    SpareBuffer<kReadChunk>::Owned readBuffer_;
    ConnectionRounds rounds_;

    State state_ = State::Idle;
    // All per connection.
    bool announced_ = false;           // handshake reported
    bool reportSeen_ = false;          // a report of our device arrived
    bool noReportsSaid_ = false;       // its absence explained
    bool missingChannelSaid_ = false;
    Clock::time_point connectedAt_{};  // the handshake's completion
    // describeTarget() of the connection, made when it begins so that the
    // report path can quote it without allocating.
    std::string target_;
    bool inMainloop_ = false;
    // The spacing of passes woken by input (waitForInput): when input last
    // ended a wait, whether passes are being held to one a gap, how many
    // reports the last pass took, and how many gap passes in a row took
    // fewer than two.
    Clock::time_point lastInputPass_{};
    bool coalescing_ = false;
    unsigned reportsInPass_ = 0;
    unsigned thinPasses_ = 0;
    // The last wait ran out with the socket seen to have nothing to read;
    // the next mainloop() alone takes it.
    bool quietAtLastWait_ = false;
    std::uint64_t connectionsMade_ = 0;
    std::uint64_t connectionsLost_ = 0;
    std::string lastProblem_;
};

}  // namespace halvic::vrpn
