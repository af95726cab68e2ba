#include "call_backs/call_backs.h"

#include <algorithm>

namespace halvic::server {

std::optional<platform::SocketAddress> CallBacks::request(const std::uint8_t *data,
                                                          std::size_t size,
                                                          const platform::SocketAddress &from,
                                                          Clock::time_point now) {
    std::vector<OpenCallBack> open;
    open.reserve(open_.size());
    for (const Open &c : open_) open.push_back({c.peer, c.onProbation});
    const CallBackJudgement judged = JudgeConnectRequest(data, size, from, listening_, open);
    switch (judged.verdict) {
    case CallBackJudgement::Verdict::Follow: return follow(judged, from, now);
    case CallBackJudgement::Verdict::AlreadyCalled: break;
    case CallBackJudgement::Verdict::Refuse: Diagnose(judged.line); break;
    case CallBackJudgement::Verdict::RefuseNamedHost: namedHosts_.happened(now, judged.line); break;
    case CallBackJudgement::Verdict::RefuseOwnAddress:
        selfCallBacks_.happened(now, judged.line);
        break;
    }
    return std::nullopt;
}

std::optional<platform::SocketAddress> CallBacks::follow(const CallBackJudgement &judged,
                                                         const platform::SocketAddress &from,
                                                         Clock::time_point now) {
    const platform::SocketAddress &target = judged.target;
    std::size_t calledBack = judged.calledBack;
    auto verdict = limiter_.allow(target, judged.pendingToHost, now);
    if (verdict == CallBackLimiter::Verdict::HostBusy && makeRoom(&target, now)) {
        --calledBack;
        verdict = limiter_.allow(target, judged.pendingToHost - 1, now);
    }
    if (verdict != CallBackLimiter::Verdict::Allowed) {
        limitedCallBacks_.happened(now, "ignoring connect request from " + from.toString() +
                                            " for " + target.toString() + ": " +
                                            CallBackLimiter::Explain(verdict));
        return std::nullopt;
    }
    if (calledBack >= kMaxCalledBack && !makeRoom(nullptr, now)) {
        limitedCallBacks_.happened(now, "ignoring connect request from " + from.toString() +
                                            ": already " + std::to_string(kMaxCalledBack) +
                                            " called-back connections");
        return std::nullopt;
    }
    return target;
}

CallBacks::Id CallBacks::opened(const platform::SocketAddress &target, Clock::time_point now) {
    open_.push_back({nextId_, target, now});
    return nextId_++;
}

void CallBacks::closed(Id id) {
    open_.erase(std::remove_if(open_.begin(), open_.end(), [id](const Open &c) { return c.id == id; }),
                open_.end());
}

CallBacks::Open *CallBacks::find(Id id) {
    const auto it =
        std::find_if(open_.begin(), open_.end(), [id](const Open &c) { return c.id == id; });
    return it == open_.end() ? nullptr : &*it;
}

void CallBacks::peerSent(Id id, const Session &session, Clock::time_point now) {
    Open *call = find(id);
    if (!call) return;
    if (session.sentReports()) {
        // Two servers called back into each other would each take the other
        // for a client, for good.
        refuseTarget(id, "called back, but it sends reports of its own: a server, not a client",
                     CallBackLimiter::kServerRefusal, now);
        return;
    }
    if (call->onProbation && session.ready() && session.sentPings()) call->onProbation = false;
}

void CallBacks::failed(Id id, const std::string &why, Clock::time_point now) {
    refuseTarget(id, why, CallBackLimiter::kNoClientRefusal, now);
}

void CallBacks::expire(Clock::time_point now) {
    std::vector<Id> expired;
    for (const Open &c : open_) {
        if (c.onProbation && now - c.startedAt >= kCallBackProbation) expired.push_back(c.id);
    }
    for (Id id : expired) {
        refuseTarget(id,
                     "called back, but no client message within " +
                         std::to_string(kCallBackProbation.count()) + " s",
                     CallBackLimiter::kNoClientRefusal, now);
    }
}

bool CallBacks::makeRoom(const platform::SocketAddress *toHost, Clock::time_point now) {
    const Open *oldest = nullptr;
    for (const Open &c : open_) {
        if (!c.onProbation || now - c.startedAt < kEvictableAfter) continue;
        if (toHost && !c.peer.sameHost(*toHost)) continue;
        if (!oldest || c.startedAt < oldest->startedAt) oldest = &c;
    }
    if (!oldest) return false;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - oldest->startedAt);
    refuseTarget(oldest->id,
                 "call-back gave way to a newer one: no client message in " +
                     std::to_string(waited.count()) + " ms",
                 CallBackLimiter::kNoClientRefusal, now);
    return true;
}

void CallBacks::refuseTarget(Id id, const std::string &why, std::chrono::seconds refusal,
                             Clock::time_point now) {
    const Open *call = find(id);
    if (!call) return;
    limiter_.provedNoClient(call->peer, refusal, now);
    end_(id, why + "; not called back again for " + std::to_string(refusal.count()) + " s");
}

void CallBacks::sayHeldBack(Clock::time_point now, bool force) {
    for (RepeatedEvent *event : {&selfCallBacks_, &limitedCallBacks_, &namedHosts_})
        event->flush(now, force);
}

}  // namespace halvic::server
