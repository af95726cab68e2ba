// halvic-server: publishes one VRPN analog device. See --help.
#include <cstdio>
#include <string>

#include "options.h"
#include "printable_text.h"
#include "platform/thread.h"
#include "server.h"
#include "standard_output.h"
#include "stop_signal.h"

namespace {

// Lost output is a failure like any other of the server's.
constexpr int kOutputFailed = 1;

int OutputFailed(const std::string &why) {
    return halvic::tools::OutputFailed("halvic-server", why, kOutputFailed);
}

// For the texts of --help and --version.
int Print(const std::string &text) {
    return halvic::tools::PrintAndClose("halvic-server", text, kOutputFailed);
}

}  // namespace

int main(int argc, char **argv) {
    using namespace halvic::server;
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        // Quotes the command line and replay files' bytes.
        std::fprintf(stderr, "halvic-server: %s\n", halvic::vrpn::PrintableText(error).c_str());
        return 2;
    }
    if (options.help) return Print(UsageText());
    if (options.version) return Print("halvic-server " HALVIC_PROGRAM_VERSION "\n");
    halvic::platform::SocketAddress bindAddress;
    if (!ResolveBindAddress(options.bind, options.port, bindAddress, error)) {
        std::fprintf(stderr, "halvic-server: --bind %s: %s\n",
                     halvic::vrpn::PrintableText(options.bind).c_str(),
                     halvic::vrpn::PrintableText(error).c_str());
        return 2;
    }
    InstallStopHandlers();
    Server server(options);
    if (!server.open(bindAddress, error)) {
        std::fprintf(stderr, "halvic-server: %s\n", halvic::vrpn::PrintableText(error).c_str());
        return 1;
    }
    // The one line a caller waits for to learn the port; serving without it
    // would leave that caller waiting.
    if (!halvic::tools::WriteStandardOutput("halvic-server: serving " +
                                                halvic::vrpn::PrintableText(options.name) + " on " +
                                                server.address().toString() + "\n",
                                            error))
        return OutputFailed(error);
    // Poll time-outs pace the reports; on Windows they would otherwise round
    // up to the 15.6 ms scheduler tick and send 1000 reports/s in bursts.
    halvic::platform::RaiseTimerResolution();
    const bool ok = server.run();
    halvic::platform::RestoreTimerResolution();
    if (!halvic::tools::CloseStandardOutput(error)) return OutputFailed(error);
    return ok ? 0 : 1;
}
