#include "change_handlers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "diagnostics.h"

namespace halvic::vrpn {

ChangeHandlers::ChangeHandlers() {
    std::memset(&record_, 0, sizeof record_);
    entries_.reserve(4);
}

int ChangeHandlers::add(void *userdata, vrpn_ANALOGCHANGEHANDLER handler) {
    if (handler == nullptr) {
        Diagnose(DiagnosticKind::HandlerMisuse,
                 "register_change_handler: the handler is null, nothing registered");
        return -1;
    }
    try {
        entries_.push_back(Entry{userdata, handler});
    } catch (const std::bad_alloc &) {
        Diagnose(DiagnosticKind::HandlerMisuse, "register_change_handler: out of memory");
        return -1;
    }
    return 0;
}

int ChangeHandlers::remove(void *userdata, vrpn_ANALOGCHANGEHANDLER handler) {
    // Newest first, the order handlers are called in; any one of equal
    // pairs is the same to the caller. A null handler never matches the
    // entries a running dispatch has already let go.
    for (std::size_t i = handler == nullptr ? 0 : entries_.size(); i-- > 0;) {
        if (entries_[i].userdata == userdata && entries_[i].handler == handler) {
            if (dispatching_) {
                // Indices stay put while handlers run; swept afterwards.
                entries_[i].handler = nullptr;
            } else {
                entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
            }
            return 0;
        }
    }
    Diagnose(DiagnosticKind::HandlerMisuse,
             "unregister_change_handler: no such handler registered (userdata %p)", userdata);
    return -1;
}

std::size_t ChangeHandlers::size() const {
    return static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(), [](const Entry &e) { return e.handler != nullptr; }));
}

void ChangeHandlers::dispatch(const AnalogReport &report) {
    if (entries_.empty()) {
        return;
    }
    record_.msg_time.tv_sec = static_cast<decltype(record_.msg_time.tv_sec)>(report.time.seconds);
    record_.msg_time.tv_usec =
        static_cast<decltype(record_.msg_time.tv_usec)>(report.time.microseconds);
    record_.num_channel = report.count;
    const std::size_t count = static_cast<std::size_t>(report.count);
    std::memcpy(record_.channel, report.channels, count * sizeof(double));
    // Channels beyond the count read as zeros, never as an older report's.
    if (filled_ > count) {
        std::memset(record_.channel + count, 0, (filled_ - count) * sizeof(double));
    }
    filled_ = count;

    // Registrations added by a handler land above the starting index and
    // wait for the next report; removed ones become null and are skipped.
    dispatching_ = true;
    for (std::size_t i = entries_.size(); i-- > 0;) {
        const Entry entry = entries_[i];
        if (entry.handler != nullptr) {
            entry.handler(entry.userdata, record_);
        }
    }
    dispatching_ = false;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const Entry &e) { return e.handler == nullptr; }),
                   entries_.end());
}

}  // namespace halvic::vrpn
