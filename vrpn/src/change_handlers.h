// The change handlers of one remote analog object and the one report record
// they are all called with. Registration may allocate; a dispatch never does.
#pragma once

#include <cstddef>
#include <vector>

#include "client_session.h"
#include "vrpn_Analog.h"

namespace halvic::vrpn {

// A report is copied into the handlers' record whole: the record must hold
// every channel the wire can carry, and the callers' arrays are sized by
// vrpn_CHANNEL_MAX, so the two limits are one.
static_assert(vrpn_CHANNEL_MAX == wire::kMaxChannels,
              "vrpn_CHANNEL_MAX and the wire's channel limit must agree");

class ChangeHandlers {
public:
    ChangeHandlers();

    // 0, or -1 (with a line on standard error) for a null handler or when
    // memory runs out. The same pair may be registered more than once.
    int add(void *userdata, vrpn_ANALOGCHANGEHANDLER handler);
    // Removes one registration of exactly this pair: 0, or -1 with a line
    // on standard error when there is none.
    int remove(void *userdata, vrpn_ANALOGCHANGEHANDLER handler);

    std::size_t size() const;

    // Fills the record from the report and calls every handler, newest
    // first. A handler may add or remove registrations while this runs:
    // one added now is called from the next report on, one removed now that
    // was not called yet is not called.
    void dispatch(const AnalogReport &report);

private:
    struct Entry {
        void *userdata;
        vrpn_ANALOGCHANGEHANDLER handler;
    };
    std::vector<Entry> entries_;
    bool dispatching_ = false;
    vrpn_ANALOGCB record_;
    std::size_t filled_ = 0;  // channels of record_ that may be non-zero
};

}  // namespace halvic::vrpn
