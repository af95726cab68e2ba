#include "call_backs/call_back_limiter.h"

#include <algorithm>

namespace halvic::server {

namespace {

using Clock = CallBackLimiter::Clock;

template <typename Bucket, typename Same>
Bucket &Find(std::vector<Bucket> &table, std::size_t limit, const platform::SocketAddress &address,
             double burst, Clock::time_point now, Same same) {
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const Bucket &b) { return same(b.address, address); });
    if (it != table.end()) return *it;
    if (table.size() < limit) {
        table.push_back(Bucket{address, burst, now, {}, 0});
        return table.back();
    }
    it = std::min_element(table.begin(), table.end(),
                          [](const Bucket &a, const Bucket &b) { return a.updated < b.updated; });
    *it = Bucket{address, burst, now, {}, 0};
    return *it;
}

template <typename Bucket>
void Refill(Bucket &bucket, double burst, double perSecond, Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
    bucket.tokens = std::min(burst, bucket.tokens + std::max(0.0, elapsed) * perSecond);
    bucket.updated = now;
}

bool SameTarget(const platform::SocketAddress &a, const platform::SocketAddress &b) {
    return a.sameHost(b) && a.port() == b.port();
}

}  // namespace

CallBackLimiter::Bucket &CallBackLimiter::host(const platform::SocketAddress &address,
                                               Clock::time_point now) {
    Bucket &bucket = Find(hosts_, kSources, address, kBurst, now,
                          [](const auto &a, const auto &b) { return a.sameHost(b); });
    Refill(bucket, kBurst, kPerSecond, now);
    return bucket;
}

CallBackLimiter::Bucket &CallBackLimiter::target(const platform::SocketAddress &address,
                                                 Clock::time_point now) {
    Bucket &bucket = Find(targets_, kTargets, address, kTargetBurst, now, SameTarget);
    Refill(bucket, kTargetBurst, kTargetPerSecond, now);
    return bucket;
}

const char *CallBackLimiter::Explain(Verdict verdict) {
    switch (verdict) {
    case Verdict::HostSpent: return "too many call-backs to that host came to nothing lately";
    case Verdict::TargetSpent: return "called back there just now";
    case Verdict::TargetRefused:
        return "its last call-back was no client (not called again for a while)";
    case Verdict::Allowed: break;
    }
    return "";
}

CallBackLimiter::Verdict CallBackLimiter::allow(const platform::SocketAddress &to,
                                                Clock::time_point now) {
    Bucket &forTarget = target(to, now);
    if (now < forTarget.refusedUntil) return Verdict::TargetRefused;
    if (forTarget.tokens < 1) return Verdict::TargetSpent;
    Bucket &forHost = host(to, now);
    if (forHost.tokens < 1) return Verdict::HostSpent;
    forTarget.tokens -= 1;
    return Verdict::Allowed;
}

void CallBackLimiter::provedNoClient(const platform::SocketAddress &to,
                                     std::chrono::seconds refusal, Clock::time_point now) {
    Bucket &forTarget = target(to, now);
    forTarget.refusedUntil = std::max(forTarget.refusedUntil, now + refusal);
    cameToNothing(to, now);
}

void CallBackLimiter::cameToNothing(const platform::SocketAddress &to, Clock::time_point now) {
    // Charged when it has failed, not when it starts: open call-backs
    // (bounded by the shares of the slots) hold none of the host's budget.
    Bucket &forHost = host(to, now);
    forHost.tokens = std::max(-kBurst, forHost.tokens - 1);
}

bool CallBackLimiter::closedAtOnce(const platform::SocketAddress &to, Clock::time_point now) {
    cameToNothing(to, now);
    Bucket &forTarget = target(to, now);
    if (++forTarget.closesAtOnce < kClosesAtOnce) return false;
    forTarget.closesAtOnce = 0;
    forTarget.refusedUntil = std::max(forTarget.refusedUntil, now + kNoClientRefusal);
    return true;
}

void CallBackLimiter::answered(const platform::SocketAddress &to, Clock::time_point now) {
    target(to, now).closesAtOnce = 0;
}

}  // namespace halvic::server
