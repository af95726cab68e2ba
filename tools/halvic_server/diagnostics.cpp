#include "diagnostics.h"

#include <chrono>
#include <cstdio>

#include "line_limiter.h"
#include "printable_text.h"

namespace halvic::server {

void Diagnose(const std::string &line) {
    // All the server's lines together, 20 a second. Only the server's one
    // thread writes them, hence no lock.
    static vrpn::LineLimiter limiter(20, std::chrono::seconds(1));
    std::uint64_t suppressed = 0;
    if (!limiter.admit(std::chrono::steady_clock::now(), suppressed)) return;
    if (suppressed > 0) {
        std::fprintf(stderr, "halvic-server: (%llu more messages suppressed)\n",
                     static_cast<unsigned long long>(suppressed));
    }
    // Lines quote what peers sent (connect requests, cookies).
    std::fprintf(stderr, "halvic-server: %s\n", vrpn::PrintableText(line).c_str());
    std::fflush(stderr);
}

void RepeatedEvent::happened(Clock::time_point now, const std::string &line) {
    if (!told_ || now - lastTold_ >= interval_) {
        const std::uint64_t before = heldBack_;
        told_ = true;
        lastTold_ = now;
        heldBack_ = 0;
        Diagnose(before == 0 ? line
                             : line + " (and " + std::to_string(before) +
                                   " more like it before)");
        return;
    }
    ++heldBack_;
    lastLine_ = line;
}

void RepeatedEvent::flush(Clock::time_point now, bool force) {
    if (heldBack_ == 0 || (!force && now - lastTold_ < interval_)) return;
    lastTold_ = now;
    Diagnose(lastLine_ + (heldBack_ > 1 ? " (" + std::to_string(heldBack_) + " times)" : ""));
    heldBack_ = 0;
}

}  // namespace halvic::server
