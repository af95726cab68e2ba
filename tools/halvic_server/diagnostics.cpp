#include "diagnostics.h"

#include <chrono>
#include <cstdio>

#include "printable_text.h"

namespace halvic::server {

namespace {

constexpr int kLinesPerSecond = 20;

}  // namespace

void Diagnose(const std::string &line) {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point windowStart = Clock::now();
    static int linesInWindow = 0;
    static unsigned long suppressed = 0;

    const auto now = Clock::now();
    if (now - windowStart >= std::chrono::seconds(1)) {
        windowStart = now;
        linesInWindow = 0;
    }
    if (linesInWindow >= kLinesPerSecond) {
        ++suppressed;
        return;
    }
    ++linesInWindow;
    if (suppressed > 0) {
        std::fprintf(stderr, "halvic-server: (%lu more messages suppressed)\n", suppressed);
        suppressed = 0;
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
