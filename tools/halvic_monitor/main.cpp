// halvic-monitor: the client layer on the command line. See --help.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "monitor_options.h"
#include "platform/thread.h"
#include "value_text.h"
#include "vrpn_Analog.h"

namespace {

struct Printer {
    // One mainloop can deliver several reports; none beyond --count.
    std::uint64_t limit = UINT64_MAX;
    std::uint64_t received = 0;
    bool bits = false;
    std::string line;
};

void VRPN_CALLBACK OnReport(void *userdata, const vrpn_ANALOGCB info) {
    auto &printer = *static_cast<Printer *>(userdata);
    if (printer.received >= printer.limit) return;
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
    std::fputs(printer.line.c_str(), stdout);
    // Line by line, so that a pipe sees each report when it arrives.
    std::fflush(stdout);
    ++printer.received;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace halvic::monitor;
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "halvic-monitor: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }

    std::unique_ptr<vrpn_Analog_Remote> remote;
    try {
        remote = std::make_unique<vrpn_Analog_Remote>(options.address.c_str());
    } catch (const std::invalid_argument &refused) {
        std::fprintf(stderr, "halvic-monitor: %s\n", refused.what());
        return 2;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "halvic-monitor: %s\n", failure.what());
        return 1;
    }
    Printer printer;
    if (options.count) printer.limit = *options.count;
    printer.bits = options.bits;
    remote->register_change_handler(&printer, OnReport);

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    halvic::platform::RaiseTimerResolution();
    int status = 0;
    for (;;) {
        remote->mainloop();
        if (options.count && printer.received >= *options.count) break;
        if (options.seconds &&
            Clock::now() - started >= std::chrono::duration<double>(*options.seconds)) {
            status = (options.count || printer.received == 0) ? 1 : 0;
            break;
        }
        halvic::platform::SleepMilliseconds(1);
    }
    halvic::platform::RestoreTimerResolution();
    if (status == 1) {
        std::fprintf(stderr, "halvic-monitor: time ran out after %llu report(s)\n",
                     static_cast<unsigned long long>(printer.received));
    }
    return status;
}
