// The client side of a VRPN analog device, wire-compatible with VRPN 07.x
// servers, under the names and signatures of VRPN's own vrpn_Analog.h for
// what it shares with it. It adds two members VRPN does not have, each
// marked "Not in VRPN" below: report_missing_channel (the report handler's
// shortfall line) and wait_for_input (the polling thread's wait). The
// library calls both, so a stock VRPN linked in this one's place needs
// those two calls replaced: a line of the library's own, and a sleep.
// A non-null vrpn_Connection is refused rather than shared.
#pragma once

#include <chrono>
#include <memory>

#include "vrpn_Configure.h"
#include "vrpn_Connection.h"
#include "vrpn_Types.h"

#define vrpn_CHANNEL_MAX 128

typedef struct _vrpn_ANALOGCB {
    struct timeval msg_time;  // the report's header time
    vrpn_int32 num_channel;   // 0..vrpn_CHANNEL_MAX, checked before delivery
    vrpn_float64 channel[vrpn_CHANNEL_MAX];
} vrpn_ANALOGCB;

typedef void(VRPN_CALLBACK *vrpn_ANALOGCHANGEHANDLER)(void *userdata, const vrpn_ANALOGCB info);

namespace halvic::vrpn {
class RemoteDevice;
}
namespace halvic::platform {
class WakeFlag;
}

class VRPN_API vrpn_Analog_Remote {
public:
    // `name` is "Device@location". Throws std::invalid_argument for an
    // address that is refused (malformed, remote shell, log playback, ...)
    // and for a non-null connection. Never waits for name resolution: the
    // host is looked up in the background by mainloop().
    explicit vrpn_Analog_Remote(const char *name, vrpn_Connection *c = nullptr);
    virtual ~vrpn_Analog_Remote();

    vrpn_Analog_Remote(const vrpn_Analog_Remote &) = delete;
    vrpn_Analog_Remote &operator=(const vrpn_Analog_Remote &) = delete;

    // Services the connection once without waiting: connects or retries,
    // reads a bounded amount of input, calls the change handlers for each
    // report of the device, pings. Never throws.
    virtual void mainloop();

    // 0 on success, -1 for a null handler. Handlers are called newest first.
    virtual int register_change_handler(void *userdata, vrpn_ANALOGCHANGEHANDLER handler);
    // 0 when one registration of exactly this pair was removed, else -1.
    virtual int unregister_change_handler(void *userdata, vrpn_ANALOGCHANGEHANDLER handler);

    // Not in VRPN: for a change handler that needs `channel` but got a
    // report of `channelsSent` channels. Only the handler knows which
    // channels it wants, only this object knows the connection: the
    // shortfall is said once per connection, on standard error, rate-limited
    // like the other diagnostics. Allocates nothing; call it from a handler.
    void report_missing_channel(vrpn_int32 channel, vrpn_int32 channelsSent);

    // Not in VRPN: the wait between two mainloop() calls. While connected it
    // ends as soon as the server's input arrives, so a report is handled
    // when it comes rather than at the next turn; otherwise (looking up,
    // connecting, retrying) only `stop` or `limit` end it. True when `stop`
    // is raised. Allocates nothing. `inputGap` spaces the wake-ups that
    // a fast stream brings: once input has ended two waits within half a
    // gap, each wait lasts until a gap after the last one (or until `stop`
    // or `limit`), until two passes in a row take one report or none, so a
    // server streaming fast costs about one pass a gap instead of one per
    // report, and a slower one still wakes the pass when its report comes.
    // A wait that ran out while the socket had nothing to read spares the
    // next mainloop() its read: input that came in between ends the wait
    // after it at once, and that pass reads it.
    bool wait_for_input(halvic::platform::WakeFlag &stop, std::chrono::microseconds limit,
                        std::chrono::microseconds inputGap = std::chrono::microseconds(0));

private:
    std::unique_ptr<halvic::vrpn::RemoteDevice> client_;
};
