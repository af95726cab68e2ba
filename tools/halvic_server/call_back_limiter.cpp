#include "call_back_limiter.h"

#include <algorithm>

namespace halvic::server {

bool CallBackLimiter::allow(const platform::SocketAddress &host, int pending,
                            Clock::time_point now) {
    auto it = std::find_if(sources_.begin(), sources_.end(),
                           [&](const Source &s) { return s.host.sameHost(host); });
    if (it == sources_.end()) {
        if (sources_.size() < kSources) {
            sources_.push_back(Source{host, kBurst, now});
            it = sources_.end() - 1;
        } else {
            it = std::min_element(sources_.begin(), sources_.end(),
                                  [](const Source &a, const Source &b) {
                                      return a.updated < b.updated;
                                  });
            *it = Source{host, kBurst, now};
        }
    }
    const double elapsed = std::chrono::duration<double>(now - it->updated).count();
    it->tokens = std::min(kBurst, it->tokens + std::max(0.0, elapsed) * kPerSecond);
    it->updated = now;
    if (pending >= kMaxPending || it->tokens < 1) return false;
    it->tokens -= 1;
    return true;
}

}  // namespace halvic::server
