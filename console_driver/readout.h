// The live readout of the console program's first run: a thread that reads
// the library's latest values again and again and prints each reading as one
// labelled line, until the main thread sets readoutStop.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>

#include "halvic.h"

namespace halvic::console {

// The bound Halvic_ReadDevice, typed from the header's own declaration.
using ReadDeviceFunction = decltype(&::Halvic_ReadDevice);

// Tells the readout thread to finish. Written by the main thread only.
extern std::atomic<bool> readoutStop;
// Set by the readout thread when standard output failed under it: the
// system's error number (0 when it gave none) in readoutError.
extern std::atomic<bool> readoutFailed;
extern std::atomic<int> readoutError;

// One reading as its line, without the line end, with a default-formatted
// stream's number forms: "Buttons: 3 Angles (yaw, pitch, roll): 12.5, -0.25,
// 180 Deltas (X, Y, Z): 0.0001, 0.1, 3.14159".
std::string FormatReadingLine(const DeviceReading &reading);

// Until `stop` is found set at the top of a pass: read, write the line with
// its line end and flush, sleep 1 ms. A flag already set when it begins
// yields no call and no line. Once `out` fails (a full disk, a reader gone)
// no line it writes can be seen: it ends at once and returns false.
bool RunReadout(ReadDeviceFunction readDevice, const std::atomic<bool> &stop,
                std::ostream &out);

// Thread procedure: `readDevice` is the bound read function. Runs RunReadout
// against readoutStop and standard output, setting readoutFailed when that
// failed; result 0.
unsigned ReadoutLoop(void *readDevice);

}  // namespace halvic::console
