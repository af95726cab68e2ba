// The console program's whole run: load Halvic by file name, bind its four
// exports, configure the local device iOS0 on channels 0 to 6, then two runs
// paced by keyboard pauses, the first with a live readout.
#pragma once

namespace halvic::console {

// The address Drovet configures: device iOS0 on the VRPN server of this machine.
inline constexpr const char kDeviceAddress[] = "iOS0@localhost";

// Uses standard input and output. Returns the exit code: 0 after a complete
// run, -1 when the library cannot be loaded or an export is missing.
int RunDriverSequence();

}  // namespace halvic::console
