// halvic-server: publishes one VRPN analog device. See --help.
#include <cstdio>
#include <string>

#include "options.h"
#include "platform/thread.h"
#include "server.h"
#include "stop_signal.h"

int main(int argc, char **argv) {
    using namespace halvic::server;
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "halvic-server: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("halvic-server " HALVIC_PROGRAM_VERSION);
        return 0;
    }
    halvic::platform::SocketAddress bindAddress;
    if (!ResolveBindAddress(options.bind, options.port, bindAddress, error)) {
        std::fprintf(stderr, "halvic-server: --bind %s: %s\n", options.bind.c_str(), error.c_str());
        return 2;
    }
    InstallStopHandlers();
    Server server(options);
    if (!server.open(bindAddress, error)) {
        std::fprintf(stderr, "halvic-server: %s\n", error.c_str());
        return 1;
    }
    std::printf("halvic-server: serving %s on %s\n", options.name.c_str(),
                server.address().toString().c_str());
    std::fflush(stdout);
    // Poll time-outs pace the reports; on Windows they would otherwise round
    // up to the 15.6 ms scheduler tick and send 1000 reports/s in bursts.
    halvic::platform::RaiseTimerResolution();
    const bool ok = server.run();
    halvic::platform::RestoreTimerResolution();
    return ok ? 0 : 1;
}
