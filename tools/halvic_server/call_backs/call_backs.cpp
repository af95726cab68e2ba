#include "call_backs/call_backs.h"

#include <algorithm>

namespace halvic::server {

std::optional<platform::SocketAddress> CallBacks::request(const std::uint8_t *data,
                                                          std::size_t size,
                                                          const platform::SocketAddress &from,
                                                          Clock::time_point now) {
    std::vector<OpenCallBack> open;
    open.reserve(open_.size());
    for (const Open &c : open_)
        open.push_back({c.peer, c.connectedAt && now - *c.connectedAt >= kAnswerGrace, c.heard});
    const CallBackJudgement judged = JudgeConnectRequest(data, size, from, listening_, open);
    switch (judged.verdict) {
    case CallBackJudgement::Verdict::Follow: return follow(judged.target, from, now);
    case CallBackJudgement::Verdict::AlreadyCalled: break;
    case CallBackJudgement::Verdict::NotAnswering:
        // A stock client accepts a call-back waiting for it before it asks
        // again; whatever listens there let ours wait and asked anyway.
        refuseTarget(open_[judged.openIndex].id,
                     "called back, but it asks again and leaves the call-back unanswered: "
                     "not a VRPN client",
                     CallBackLimiter::kNoClientRefusal, now);
        break;
    case CallBackJudgement::Verdict::AskedAgain: {
        // Its client lost the connection we still hold (or is no stock
        // client at all): that one ends, and the new request is judged as
        // any other, within the target's budget.
        const Id id = open_[judged.openIndex].id;
        limiter_.cameToNothing(judged.target, now);
        end_(id, "called back, but it asks to be called back again: the connection is gone "
                 "for its client");
        return follow(judged.target, from, now);
    }
    case CallBackJudgement::Verdict::Refuse: Diagnose(judged.line); break;
    case CallBackJudgement::Verdict::RefuseNamedHost: namedHosts_.happened(now, judged.line); break;
    case CallBackJudgement::Verdict::RefuseOwnAddress:
        selfCallBacks_.happened(now, judged.line);
        break;
    case CallBackJudgement::Verdict::NoShareLeft:
        limitedCallBacks_.happened(now, judged.line);
        break;
    }
    return std::nullopt;
}

std::optional<platform::SocketAddress> CallBacks::follow(const platform::SocketAddress &target,
                                                         const platform::SocketAddress &from,
                                                         Clock::time_point now) {
    const auto verdict = limiter_.allow(target, now);
    if (verdict != CallBackLimiter::Verdict::Allowed) {
        limitedCallBacks_.happened(now, "ignoring connect request from " + from.toString() +
                                            " for " + target.toString() + ": " +
                                            CallBackLimiter::Explain(verdict));
        return std::nullopt;
    }
    return target;
}

CallBacks::Id CallBacks::opened(const platform::SocketAddress &target,
                                platform::ConnectState state, Clock::time_point now) {
    open_.push_back({nextId_, target, std::nullopt, false});
    if (state == platform::ConnectState::Connected) open_.back().connectedAt = now;
    return nextId_++;
}

void CallBacks::connected(Id id, Clock::time_point now) {
    if (Open *call = find(id)) call->connectedAt = now;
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
    if (!call->heard) {
        call->heard = true;
        limiter_.answered(call->peer, now);
    }
    if (session.sentReports()) {
        // Two servers called back into each other would each take the other
        // for a client, for good.
        refuseTarget(id, "called back, but it sends reports of its own: a server, not a client",
                     CallBackLimiter::kServerRefusal, now);
    }
}

void CallBacks::peerClosed(Id id, Clock::time_point now) {
    const Open *call = find(id);
    if (!call || call->heard || !call->connectedAt || now - *call->connectedAt >= kClosedAtOnce)
        return;
    if (limiter_.closedAtOnce(call->peer, now)) {
        Diagnose("not calling " + call->peer.toString() + " back for " +
                 std::to_string(CallBackLimiter::kNoClientRefusal.count()) + " s: it closed " +
                 std::to_string(CallBackLimiter::kClosesAtOnce) +
                 " call-backs in a row at once, before a byte");
    }
}

void CallBacks::failed(Id id, const std::string &why, Clock::time_point now) {
    refuseTarget(id, why, CallBackLimiter::kNoClientRefusal, now);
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
