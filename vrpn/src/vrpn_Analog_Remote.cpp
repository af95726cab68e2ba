#include <stdexcept>
#include <string>

#include "address.h"
#include "remote_device.h"
#include "vrpn_Analog.h"

namespace {

std::unique_ptr<halvic::vrpn::RemoteDevice> MakeClient(const char *name, vrpn_Connection *c) {
    if (name == nullptr) {
        throw std::invalid_argument("vrpn_Analog_Remote: the device address is null");
    }
    if (c != nullptr) {
        // Each remote object owns its connection here; sharing one is not
        // offered, and silently ignoring it would mislead the caller.
        throw std::invalid_argument(
            "vrpn_Analog_Remote: an explicit vrpn_Connection is not supported; pass only "
            "\"Device@host\"");
    }
    return std::make_unique<halvic::vrpn::RemoteDevice>(halvic::vrpn::ParseDeviceAddress(name));
}

}  // namespace

vrpn_Analog_Remote::vrpn_Analog_Remote(const char *name, vrpn_Connection *c)
    : client_(MakeClient(name, c)) {}

vrpn_Analog_Remote::~vrpn_Analog_Remote() = default;

void vrpn_Analog_Remote::mainloop() { client_->mainloop(); }

int vrpn_Analog_Remote::register_change_handler(void *userdata,
                                                vrpn_ANALOGCHANGEHANDLER handler) {
    return client_->registerHandler(userdata, handler);
}

int vrpn_Analog_Remote::unregister_change_handler(void *userdata,
                                                  vrpn_ANALOGCHANGEHANDLER handler) {
    return client_->unregisterHandler(userdata, handler);
}

void vrpn_Analog_Remote::report_missing_channel(vrpn_int32 channel, vrpn_int32 channelsSent) {
    client_->reportMissingChannel(channel, channelsSent);
}

bool vrpn_Analog_Remote::wait_for_input(halvic::platform::WakeFlag &stop,
                                        std::chrono::microseconds limit,
                                        std::chrono::microseconds inputGap) {
    return client_->waitForInput(stop, limit, inputGap);
}
