// Turns VRPN analog reports into the seven latest values of the ClientState.
#pragma once

#include <cstdint>

#include "vrpn_Analog.h"

namespace halvic::client {

// Truncates toward zero; saturates where the result does not fit (NaN -> 0,
// too large -> INT32_MAX, too small -> INT32_MIN) instead of leaving it
// undefined.
std::int32_t TruncateToInt32(double value) noexcept;

// The change handler registered with the remote object; `userdata` is the
// ClientState. A report is applied only when it carries all seven configured
// channels; otherwise it is ignored whole.
void VRPN_CALLBACK OnAnalogChange(void *userdata, const vrpn_ANALOGCB info);

}  // namespace halvic::client
