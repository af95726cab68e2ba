// Ending the server from outside (SIGINT, SIGTERM; Ctrl+C on Windows): the
// handler only raises a flag, which the poll loop checks every pass.
#pragma once

namespace halvic::server {

void InstallStopHandlers();
bool StopRequested();

}  // namespace halvic::server
