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

// Call-backs have their own share of the client slots, so that clients
// connecting to the TCP port always find room; and one host may hold only
// part of that share, so that it cannot take every call-back from the
// others. Both are shares, never evictions: a call-back once made is a
// client's until its peer shows otherwise.
constexpr std::size_t kMaxCalledBack = 64;
constexpr std::size_t kHostShare = kMaxCalledBack / 2;

// An open connection this server made by calling back. A stock client
// takes a call-back that waits for it before it would ask again, and asks
// again only once it has lost the connection; so a request for a call-back
// connected a while ago says something about the peer there.
struct OpenCallBack {
    platform::SocketAddress peer;
    bool settled = false;   // connected long enough ago that no request can still be on its way
    bool answered = false;  // its peer has sent something
};

struct CallBackJudgement {
    enum class Verdict {
        Follow,          // call `target` back, if the budgets and slots allow
        AlreadyCalled,   // a call-back to `target` is open: the request is a repeat
        Refuse,          // say `line`
        RefuseNamedHost, // `line`, counted as a repeat: a peer may send any number
        RefuseOwnAddress,// `line`, counted as a repeat: it names this server
        NotAnswering,    // open[openIndex], settled, goes to `target`, which never answered it
        AskedAgain,      // open[openIndex], settled, answered: gone for its client
        NoShareLeft,     // `line`, counted as a repeat: no call-back slot for that host
    };
    Verdict verdict = Verdict::Refuse;
    std::string line;  // for the refusals: "ignoring connect request from ..."
    platform::SocketAddress target;
    // For NotAnswering and AskedAgain: which of the open call-backs.
    std::size_t openIndex = 0;
};

// Stock clients repeat their request until the call-back arrives, so one
// call-back per target at a time is enough; and a target with an open
// call-back is never called again meanwhile, so a loop between two servers
// cannot grow by a connection per request. Follow only within the shares.
CallBackJudgement JudgeConnectRequest(const std::uint8_t *data, std::size_t size,
                                      const platform::SocketAddress &from,
                                      const std::vector<platform::SocketAddress> &listening,
                                      const std::vector<OpenCallBack> &open);

}  // namespace halvic::server
