// POSIX: a stop is SIGINT or SIGTERM, caught with sigaction.
#include "stop_signal.h"

#include <csignal>

namespace halvic::server {

namespace {

volatile std::sig_atomic_t stopFlag = 0;

extern "C" void OnStopSignal(int) { stopFlag = 1; }

}  // namespace

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return stopFlag != 0; }

}  // namespace halvic::server
