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
    std::size_t toHost = 0;
    for (std::size_t i = 0; i < open.size(); ++i) {
        const OpenCallBack &c = open[i];
        if (!c.peer.sameHost(target)) continue;
        ++toHost;
        if (c.peer.port() == target.port()) {
            judgement.verdict = !c.settled   ? Verdict::AlreadyCalled
                                : c.answered ? Verdict::AskedAgain
                                             : Verdict::NotAnswering;
            judgement.openIndex = i;
            return judgement;
        }
    }
    if (open.size() >= kMaxCalledBack) {
        judgement.verdict = Verdict::NoShareLeft;
        judgement.line = ignoring + "already " + std::to_string(kMaxCalledBack) +
                         " called-back connections";
        return judgement;
    }
    if (toHost >= kHostShare) {
        judgement.verdict = Verdict::NoShareLeft;
        judgement.line = ignoring + "its host already holds " + std::to_string(kHostShare) +
                         " of the " + std::to_string(kMaxCalledBack) + " call-backs";
        return judgement;
    }
    judgement.verdict = Verdict::Follow;
    return judgement;
}

}  // namespace halvic::server
