// What a connect request makes this server do, judged on the datagram and
// on the call-backs already open, without touching them: the server then
// acts on the verdict (the budgets of CallBackLimiter and the slots come
// after it). No socket is used, but for the probe with which ListensAt
// tells whether a wildcard listener covers the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace halvic::server {

// An open connection this server made by calling back.
struct OpenCallBack {
    platform::SocketAddress peer;
    bool onProbation = false;  // not yet shown to be a client
};

struct CallBackJudgement {
    enum class Verdict {
        Follow,          // call `target` back, if the budgets and slots allow
        AlreadyCalled,   // a call-back to `target` is open: the request is a repeat
        Refuse,          // say `line`
        RefuseNamedHost, // `line`, counted as a repeat: a peer may send any number
        RefuseOwnAddress,// `line`, counted as a repeat: it names this server
    };
    Verdict verdict = Verdict::Refuse;
    std::string line;  // for the refusals: "ignoring connect request from ..."
    platform::SocketAddress target;
    // For Follow: call-backs to the target's host still on probation, and
    // all open call-backs.
    int pendingToHost = 0;
    std::size_t calledBack = 0;
};

// Stock clients repeat their request until the call-back arrives, so one
// call-back per target at a time is enough; and a target with an open
// call-back is never called again meanwhile, so a loop between two servers
// cannot grow by a connection per request.
CallBackJudgement JudgeConnectRequest(const std::uint8_t *data, std::size_t size,
                                      const platform::SocketAddress &from,
                                      const std::vector<platform::SocketAddress> &listening,
                                      const std::vector<OpenCallBack> &open);

}  // namespace halvic::server
