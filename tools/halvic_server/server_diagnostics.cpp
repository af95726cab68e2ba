#include "server_diagnostics.h"

#include <chrono>

#include "platform/standard_error.h"
#include "printable_text.h"

namespace halvic::server {

namespace {

std::string Plural(std::uint64_t n, const char *word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

void Diagnose(const std::string &line) {
    // All the server's lines together, 20 a second. Only the server's one
    // thread writes them, hence no lock.
    static vrpn::LineLimiter limiter(20, std::chrono::seconds(1));
    // Lines standard error would not take at once (a pipe nobody reads, a
    // terminal stopped with Ctrl-S): a write that waited would stop serving
    // every client, so they are dropped and counted instead.
    static std::uint64_t dropped = 0;
    std::uint64_t suppressed = 0;
    if (!limiter.admit(std::chrono::steady_clock::now(), suppressed)) return;
    std::string text;
    if (suppressed > 0) {
        text += "halvic-server: (" + Plural(suppressed, "more message") + " suppressed)\n";
    }
    // Lines quote what peers sent (connect requests, cookies).
    text += "halvic-server: " + vrpn::PrintableText(line);
    if (dropped > 0) {
        text += " (" + Plural(dropped, "earlier line") + " dropped, standard error was full)";
    }
    // A pipe takes a write of up to 4096 bytes whole or not at all; a
    // longer line is cut rather than half-written.
    constexpr std::size_t kLongest = 4000;
    if (text.size() > kLongest) text.resize(kLongest);
    text += '\n';
    if (platform::WriteStandardErrorNow(text.data(), text.size())) {
        dropped = 0;
    } else {
        ++dropped;
    }
}

void RepeatedEvent::happened(Clock::time_point now, const std::string &line) {
    std::uint64_t before = 0;
    if (limiter_.admit(now, before)) {
        Diagnose(before == 0 ? line
                             : line + " (and " + std::to_string(before) + " more like it before)");
        return;
    }
    lastLine_ = line;
}

void RepeatedEvent::flush(Clock::time_point now, bool force) {
    const std::uint64_t heldBack = limiter_.takeHeldBack(now, force);
    if (heldBack == 0) return;
    Diagnose(lastLine_ + (heldBack > 1 ? " (" + std::to_string(heldBack) + " times)" : ""));
}

}  // namespace halvic::server
