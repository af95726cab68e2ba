#include "call_backs/call_back_judgement.h"

#include "connect_request.h"

namespace halvic::server {

CallBackJudgement JudgeConnectRequest(const std::uint8_t *data, std::size_t size,
                                      const platform::SocketAddress &from,
                                      const std::vector<platform::SocketAddress> &listening,
                                      const std::vector<OpenCallBack> &open) {
    using Verdict = CallBackJudgement::Verdict;
    CallBackJudgement judgement;
    const std::string ignoring = "ignoring connect request from " + from.toString() + ": ";
    ConnectRequest request;
    std::string error;
    if (!ParseConnectRequest(data, size, request, error)) {
        judgement.line = ignoring + error;
        return judgement;
    }
    if (!CallBackAddress(request, from, judgement.target, error)) {
        platform::SocketAddress numeric;
        judgement.verdict = platform::ParseNumericAddress(request.host, 0, numeric)
                                ? Verdict::Refuse
                                : Verdict::RefuseNamedHost;
        judgement.line = ignoring + error;
        return judgement;
    }
    const platform::SocketAddress &target = judgement.target;
    if (ListensAt(listening, target)) {
        // Followed, the call-back would connect this server to itself, the
        // two ends would trade reports forever, and each such request would
        // take two client slots.
        judgement.verdict = Verdict::RefuseOwnAddress;
        judgement.line = ignoring + "it names this server's own address " + target.toString();
        return judgement;
    }
    for (const OpenCallBack &c : open) {
        ++judgement.calledBack;
        if (!c.peer.sameHost(target)) continue;
        if (c.onProbation) ++judgement.pendingToHost;
        if (c.peer.port() == target.port()) {
            judgement.verdict = Verdict::AlreadyCalled;
            return judgement;
        }
    }
    judgement.verdict = Verdict::Follow;
    return judgement;
}

}  // namespace halvic::server
