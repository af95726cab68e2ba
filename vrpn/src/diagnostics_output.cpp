// Where the lines go (HALVIC_DIAGNOSTICS's choice), the file they may go to,
// the lines dropped on the way and the count that says so, the time stamps,
// and the program's own start lines.
#include "diagnostics_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "diagnostics.h"
#include "platform/line_output.h"
#include "platform/standard_error.h"
#include "platform/utc_text.h"
#include "printable_text.h"
#include "vrpn_diagnostics.h"

namespace halvic::vrpn {

void FormatTimeStamp(std::chrono::system_clock::time_point time,
                     char (&out)[kTimeStampLength + 1]) {
    constexpr auto kFraction = platform::UtcFraction::Milliseconds;
    static_assert(platform::UtcTextLength(kFraction) + 1 == kTimeStampLength);
    platform::FormatUtcText(time, kFraction, out);
    out[kTimeStampLength - 1] = ' ';
    out[kTimeStampLength] = '\0';
}

namespace {

struct Output {
    DiagnosticsDestination destination = DiagnosticsDestination::StandardError;
    platform::LineOutput file;
    // Lines that the destination would not take at once, since the last
    // line that got through.
    unsigned dropped = 0;
    // Start lines that standard output would not take while the lines go
    // to standard error: said on the next line there, whatever starts come
    // in between, since standard output cannot say it itself.
    unsigned startLinesDropped = 0;
};

// Used under DiagnosticsMutex only.
Output &SharedOutput() {
    static Output output;
    return output;
}

const char *WhatWasFull(DiagnosticsDestination destination) {
    switch (destination) {
    case DiagnosticsDestination::StandardOutput:
        return "standard output was full";
    case DiagnosticsDestination::File:
        return "the diagnostics output would not take them";
    case DiagnosticsDestination::StandardError:
    case DiagnosticsDestination::Nowhere:
        break;
    }
    return "standard error was full";
}

// Lines are dropped, never waited for (the caller is usually the polling
// thread); the next line that gets through says how many.
bool WriteNow(Output &output, const char *text, std::size_t size) {
    switch (output.destination) {
    case DiagnosticsDestination::StandardOutput:
        return platform::WriteStandardOutputNow(text, size);
    case DiagnosticsDestination::File:
        return output.file.writeNow(text, size);
    case DiagnosticsDestination::Nowhere:
        return true;
    case DiagnosticsDestination::StandardError:
        break;
    }
    return platform::WriteStandardErrorNow(text, size);
}

}  // namespace

std::mutex &DiagnosticsMutex() {
    static std::mutex mutex;
    return mutex;
}

bool LinesGoNowhere() { return SharedOutput().destination == DiagnosticsDestination::Nowhere; }

void EmitLocked(const char *message, unsigned suppressed) {
    Output &output = SharedOutput();
    output.dropped += platform::TakeLinesLostInWriting();
    const unsigned dropped = output.dropped;
    const unsigned startLinesDropped =
        output.destination == DiagnosticsDestination::StandardError ? output.startLinesDropped : 0;
    char counts[240] = "";
    std::size_t used = 0;
    const auto count = [&](const char *format, unsigned n, const char *why) {
        if (n == 0 || used >= sizeof counts) return;
        const int added = std::snprintf(counts + used, sizeof counts - used, format,
                                        used == 0 ? " (" : "; ", n, n == 1 ? "" : "s", why);
        if (added > 0) used = std::min(sizeof counts, used + static_cast<std::size_t>(added));
    };
    count("%s%u similar message%s suppressed%s", suppressed, "");
    count("%s%u earlier line%s dropped, %s", dropped, WhatWasFull(output.destination));
    count("%s%u earlier line%s dropped, %s", startLinesDropped,
          WhatWasFull(DiagnosticsDestination::StandardOutput));
    if (used > 0 && used < sizeof counts - 1) {
        counts[used] = ')';
        counts[used + 1] = '\0';
    }
    char stamp[kTimeStampLength + 1] = "";
    if (output.destination == DiagnosticsDestination::File) {
        FormatTimeStamp(std::chrono::system_clock::now(), stamp);
    }
    char line[740];
    const int length = std::snprintf(line, sizeof line, "%svrpn: %s%s\n", stamp, message, counts);
    if (length <= 0) return;
    const std::size_t size = std::min(static_cast<std::size_t>(length), sizeof line - 1);
    if (size == sizeof line - 1) line[size - 1] = '\n';  // cut short, still one line
    if (WriteNow(output, line, size)) {
        output.dropped = 0;
        if (startLinesDropped > 0) output.startLinesDropped = 0;
    } else {
        ++output.dropped;
    }
}

void DirectDiagnostics(DiagnosticsDestination destination, const std::string &path) {
    std::lock_guard<std::mutex> lock(DiagnosticsMutex());
    Output &output = SharedOutput();
    if (destination == DiagnosticsDestination::File && output.file.isOpen() &&
        output.file.path() == path) {
        output.destination = destination;
        return;
    }
    output.file.close();
    output.dropped = 0;
    output.destination = destination;
    if (destination != DiagnosticsDestination::File) return;
    std::string error;
    // A relative path would name a file in whichever folder the host
    // happens to work in, a typo of a word above as like as not.
    if (!platform::IsAbsolutePath(path)) {
        error = "not an absolute path";
    } else if (output.file.open(path, error)) {
        return;
    }
    output.destination = DiagnosticsDestination::StandardError;
    unsigned suppressed = 0;
    if (!SharedLimiter().admit(DiagnosticKind::OutputUnavailable,
                               std::chrono::steady_clock::now(), suppressed)) {
        return;
    }
    const std::string message = "cannot write diagnostics to \"" + PrintableText(path) +
                                "\": " + error + "; writing them to standard error";
    EmitLocked(message.c_str(), suppressed);
}

void WriteProgramLine(const char *line) {
    std::lock_guard<std::mutex> lock(DiagnosticsMutex());
    Output &output = SharedOutput();
    switch (output.destination) {
    case DiagnosticsDestination::Nowhere:
        return;
    case DiagnosticsDestination::File:
        break;
    case DiagnosticsDestination::StandardError:
    case DiagnosticsDestination::StandardOutput:
        // The caller's thread holds the start lock: a full pipe or a paused
        // terminal costs the line, never the start.
        if (!platform::WriteStandardOutputLineNow(line, std::strlen(line))) {
            if (output.destination == DiagnosticsDestination::StandardOutput) {
                ++output.dropped;
            } else {
                ++output.startLinesDropped;
            }
        }
        return;
    }
    char stamp[kTimeStampLength + 1];
    FormatTimeStamp(std::chrono::system_clock::now(), stamp);
    char text[600];
    const int length = std::snprintf(text, sizeof text, "%s%s", stamp, line);
    if (length <= 0) return;
    const std::size_t size = std::min(static_cast<std::size_t>(length), sizeof text - 1);
    if (!output.file.writeNow(text, size)) ++output.dropped;
}

}  // namespace halvic::vrpn
