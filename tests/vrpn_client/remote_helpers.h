// Drives a vrpn_Analog_Remote the way its users do (mainloop about once a
// millisecond) and records what its change handler sees.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "vrpn_Analog.h"

namespace halvic::testing {

// Everything the handler was called with, in order.
struct ReportLog {
    std::vector<vrpn_ANALOGCB> reports;
    static void VRPN_CALLBACK Handler(void *userdata, const vrpn_ANALOGCB info);
};

// Generous: this catches a mainloop() that waits for the network, it does
// not measure speed.
constexpr std::chrono::milliseconds kMainloopHangLimit{200};

// Calls mainloop() until `done` holds or `timeout` passes, sleeping 1 ms
// between calls; every call must return within kMainloopHangLimit (a
// gtest failure names the slowest). Returns whether `done` held.
bool PumpUntil(vrpn_Analog_Remote &remote, std::chrono::milliseconds timeout,
               const std::function<bool()> &done);
// Calls mainloop() for all of `duration`, with the same hang check.
void PumpFor(vrpn_Analog_Remote &remote, std::chrono::milliseconds duration);

// The values of a report, as doubles of its count.
std::vector<double> Values(const vrpn_ANALOGCB &info);
// Bit-for-bit comparison (NaN payloads and -0 included).
bool SameBits(const std::vector<double> &a, const std::vector<double> &b);


}  // namespace halvic::testing
