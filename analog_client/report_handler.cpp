#include "report_handler.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "client_state.h"

namespace halvic::client {

static_assert(std::is_same_v<decltype(&OnAnalogChange), vrpn_ANALOGCHANGEHANDLER>,
              "OnAnalogChange must have VRPN's handler type");

std::int32_t TruncateToInt32(double value) noexcept {
    // Both bounds are exact doubles; anything strictly between them truncates
    // into range, so the cast below is always defined.
    constexpr double kAboveMax = 2147483648.0;   // 2^31
    constexpr double kBelowMin = -2147483649.0;  // -2^31 - 1
    if (std::isnan(value)) return 0;
    if (value >= kAboveMax) return std::numeric_limits<std::int32_t>::max();
    if (value <= kBelowMin) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

namespace {

// The array holds vrpn_CHANNEL_MAX values whatever num_channel claims, so an
// index is checked against both.
bool Carries(std::int32_t index, vrpn_int32 count) noexcept {
    return 0 <= index && index < count && index < vrpn_CHANNEL_MAX;
}

}  // namespace

void VRPN_CALLBACK OnAnalogChange(void *userdata, const vrpn_ANALOGCB info) {
    ClientState &state = *static_cast<ClientState *>(userdata);
    const vrpn_int32 count = info.num_channel;

    const std::int32_t buttonsChannel = state.buttonsChannel;
    const std::int32_t yawChannel = state.yawChannel;
    const std::int32_t pitchChannel = state.pitchChannel;
    const std::int32_t rollChannel = state.rollChannel;
    const std::int32_t deltaXChannel = state.deltaXChannel;
    const std::int32_t deltaYChannel = state.deltaYChannel;
    const std::int32_t deltaZChannel = state.deltaZChannel;

    if (!Carries(buttonsChannel, count) || !Carries(yawChannel, count) ||
        !Carries(pitchChannel, count) || !Carries(rollChannel, count) ||
        !Carries(deltaXChannel, count) || !Carries(deltaYChannel, count) ||
        !Carries(deltaZChannel, count)) {
        // The remote object says so once per connection: it knows the
        // connection, only this handler knows the channel map.
        if (state.remote != nullptr) {
            std::int32_t missing = buttonsChannel;
            for (std::int32_t channel : {yawChannel, pitchChannel, rollChannel, deltaXChannel,
                                         deltaYChannel, deltaZChannel})
                if (!Carries(channel, count) && (Carries(missing, count) || channel > missing))
                    missing = channel;
            state.remote->report_missing_channel(missing, count);
        }
        return;
    }

    // The float casts are the default IEEE conversion (nearest, ties to
    // even; overflow gives infinity).
    SevenValues values;
    values.buttons = TruncateToInt32(info.channel[buttonsChannel]);
    values.yaw = static_cast<float>(info.channel[yawChannel]);
    values.pitch = static_cast<float>(info.channel[pitchChannel]);
    values.roll = static_cast<float>(info.channel[rollChannel]);
    values.deltaX = static_cast<float>(info.channel[deltaXChannel]);
    values.deltaY = static_cast<float>(info.channel[deltaYChannel]);
    values.deltaZ = static_cast<float>(info.channel[deltaZChannel]);
    state.latest.store(values);
}

}  // namespace halvic::client
