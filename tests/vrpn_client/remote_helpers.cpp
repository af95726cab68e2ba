#include "remote_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace halvic::testing {

void VRPN_CALLBACK ReportLog::Handler(void *userdata, const vrpn_ANALOGCB info) {
    static_cast<ReportLog *>(userdata)->reports.push_back(info);
}

bool PumpUntil(vrpn_Analog_Remote &remote, std::chrono::milliseconds timeout,
               const std::function<bool()> &done) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + timeout;
    Clock::duration slowest{0};
    bool reached = false;
    while (true) {
        const Clock::time_point before = Clock::now();
        remote.mainloop();
        slowest = std::max(slowest, Clock::now() - before);
        if (done && done()) {
            reached = true;
            break;
        }
        if (Clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LT(slowest, kMainloopHangLimit)
        << "a mainloop() call took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
    return reached;
}

void PumpFor(vrpn_Analog_Remote &remote, std::chrono::milliseconds duration) {
    PumpUntil(remote, duration, nullptr);
}

std::vector<double> Values(const vrpn_ANALOGCB &info) {
    const int count = std::max(0, std::min(info.num_channel, vrpn_CHANNEL_MAX));
    return std::vector<double>(info.channel, info.channel + count);
}

bool SameBits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace halvic::testing
