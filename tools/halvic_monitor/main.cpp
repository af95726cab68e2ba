// halvic-monitor: the client layer on the command line. See --help.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "address.h"
#include "remote_device.h"
#include "live_view.h"
#include "monitor_options.h"
#include "platform/standard_error.h"
#include "platform/thread.h"
#include "printable_text.h"
#include "standard_output.h"
#include "terminal.h"
#include "utc_time.h"
#include "value_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using halvic::monitor::Output;

struct Printer {
    Output output = Output::Lines;
    // One mainloop can deliver several reports; none beyond --count.
    std::uint64_t limit = UINT64_MAX;
    std::uint64_t received = 0;
    bool bits = false;
    bool wallClock = false;
    Clock::time_point first;
    std::string line;
    halvic::monitor::LiveView *view = nullptr;
    // Why standard output took no more; the run ends on it.
    std::string outputError;
};

// Exit status when standard output could not be written.
constexpr int kOutputFailed = 3;

int OutputFailed(const std::string &why) {
    return halvic::tools::OutputFailed("halvic-monitor", why, kOutputFailed);
}

// For the texts of --help and --version.
int Print(const std::string &text) {
    return halvic::tools::PrintAndClose("halvic-monitor", text, kOutputFailed);
}

void WriteCsv(Printer &printer, const vrpn_ANALOGCB &info) {
    const auto now = Clock::now();
    printer.line.clear();
    if (printer.received == 0) {
        printer.first = now;
        printer.line += "time";
        if (printer.wallClock) printer.line += ",wall_clock";
        for (int i = 0; i < info.num_channel; ++i)
            printer.line += ",channel_" + std::to_string(i);
        printer.line += '\n';
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.6f",
                  std::chrono::duration<double>(now - printer.first).count());
    printer.line += time;
    if (printer.wallClock) {
        printer.line += ',';
        halvic::monitor::AppendUtcTime(printer.line, std::chrono::system_clock::now());
    }
    for (int i = 0; i < info.num_channel; ++i) {
        printer.line += ',';
        halvic::monitor::AppendValue(printer.line, info.channel[i]);
    }
    printer.line += '\n';
}

void WriteLine(Printer &printer, const vrpn_ANALOGCB &info) {
    printer.line.clear();
    printer.line += std::to_string(info.num_channel);
    for (int i = 0; i < info.num_channel; ++i) {
        printer.line += ' ';
        if (printer.bits) {
            halvic::monitor::AppendBits(printer.line, info.channel[i]);
        } else {
            halvic::monitor::AppendValue(printer.line, info.channel[i]);
        }
    }
    printer.line += '\n';
}

void VRPN_CALLBACK OnReport(void *userdata, const vrpn_ANALOGCB info) {
    auto &printer = *static_cast<Printer *>(userdata);
    if (printer.received >= printer.limit || !printer.outputError.empty()) return;
    if (printer.output == Output::Live) {
        printer.view->onReport(info.num_channel, info.channel);
    } else {
        if (printer.output == Output::Csv) {
            WriteCsv(printer, info);
        } else {
            WriteLine(printer, info);
        }
        // Line by line, so that a pipe sees each report when it arrives.
        if (!halvic::tools::WriteStandardOutput(printer.line, printer.outputError)) return;
    }
    ++printer.received;
}

// The monitor's own lines while it runs go out the way the layer's do:
// never waiting on a full pipe, and never ending the program by SIGPIPE
// when the pipe's reader has gone. A line standard error cannot take is
// dropped.
void Say(const std::string &text) {
    const std::string line = "halvic-monitor: " + text + "\n";
    halvic::platform::WriteStandardErrorNow(line.data(), line.size());
}

// Follows the connection and says when it is lost and when it is back.
class ConnectionWatch {
public:
    explicit ConnectionWatch(bool tell) : tell_(tell) {}

    void update(const halvic::vrpn::RemoteDevice &client) {
        if (client.connectionsLost() != lost_) {
            lost_ = client.connectionsLost();
            say("connection lost (" + client.lastProblem() + "); reconnecting");
        }
        if (client.connectionsMade() != made_) {
            made_ = client.connectionsMade();
            // The layer announces the first connection itself.
            if (made_ > 1) say("connected again to " + client.describeTarget());
        }
    }

    // One line for the live view.
    static std::string State(const halvic::vrpn::RemoteDevice &client) {
        if (client.handshakeComplete()) return "connected to " + client.describeTarget();
        const std::string &problem = client.lastProblem();
        if (client.connectionsMade() > 0)
            return "reconnecting to " + client.describeTarget() +
                   (problem.empty() ? "" : " (" + problem + ")");
        return "connecting to " + client.describeTarget() +
               (problem.empty() ? "" : " (" + problem + ")");
    }

private:
    void say(const std::string &text) const {
        if (tell_) Say(text);
    }

    bool tell_;
    std::uint64_t made_ = 0;
    std::uint64_t lost_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    using namespace halvic::monitor;
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "halvic-monitor: %s\n", halvic::vrpn::PrintableText(error).c_str());
        return 2;
    }
    if (options.help) return Print(UsageText());
    if (options.version) return Print("halvic-monitor " HALVIC_PROGRAM_VERSION "\n");
    const bool live = options.output == Output::Live;
    if (live && !StandardOutputIsTerminal()) {
        std::fprintf(stderr,
                     "halvic-monitor: --live needs a terminal on standard output; for a pipe "
                     "or a file use the plain lines or --csv\n");
        return 2;
    }
    if (live && !EnableTerminalSequences()) {
        std::fprintf(stderr, "halvic-monitor: --live: this terminal cannot redraw in place\n");
        return 2;
    }

    std::unique_ptr<halvic::vrpn::RemoteDevice> client;
    try {
        client = std::make_unique<halvic::vrpn::RemoteDevice>(
            halvic::vrpn::ParseDeviceAddress(options.address));
    } catch (const std::invalid_argument &refused) {
        std::fprintf(stderr, "halvic-monitor: %s\n", refused.what());
        return 2;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "halvic-monitor: %s\n", failure.what());
        return 1;
    }
    LiveView view(options.address);
    Printer printer;
    printer.output = options.output;
    printer.view = &view;
    if (options.count) printer.limit = *options.count;
    printer.bits = options.bits;
    printer.wallClock = options.wallClock;
    client->registerHandler(&printer, OnReport);
    // The view shows the connection; lines on the same terminal would only
    // be painted over.
    ConnectionWatch watch(!live || !StandardErrorIsTerminal());

    if (live) {
        CatchInterrupts();
        halvic::tools::WriteStandardOutput(LiveView::kEnter, printer.outputError);
    }
    constexpr auto kFrameInterval = std::chrono::milliseconds(50);
    const auto started = Clock::now();
    auto nextFrame = started;
    halvic::platform::RaiseTimerResolution();
    int status = 0;
    for (;;) {
        client->mainloop();
        watch.update(*client);
        const auto now = Clock::now();
        if (live && now >= nextFrame) {
            const std::string frame =
                view.frame(ConnectionWatch::State(*client), CurrentTerminalSize(), now);
            halvic::tools::WriteStandardOutput(frame, printer.outputError);
            nextFrame = now + kFrameInterval;
        }
        if (!printer.outputError.empty()) break;
        if (options.count && printer.received >= *options.count) break;
        if (options.seconds && now - started >= std::chrono::duration<double>(*options.seconds)) {
            status = (options.count || printer.received == 0) ? 1 : 0;
            break;
        }
        if (live && Interrupted()) break;
        halvic::platform::SleepMilliseconds(1);
    }
    halvic::platform::RestoreTimerResolution();
    if (live) {
        std::string ignored;  // a terminal that took no frame takes no farewell either
        halvic::tools::WriteStandardOutput(LiveView::kLeave, ignored);
        if (Interrupted()) {
            client.reset();
            EndAsInterrupted();
        }
    }
    std::string closeError;
    if (printer.outputError.empty() && !halvic::tools::CloseStandardOutput(closeError))
        printer.outputError = closeError;
    if (!printer.outputError.empty()) return OutputFailed(printer.outputError);
    if (status == 1) {
        Say("time ran out after " + std::to_string(printer.received) + " report(s)");
    }
    return status;
}
