#include "readout.h"

#include <cerrno>
#include <iostream>
#include <ostream>
#include <sstream>

#include "platform/thread.h"

namespace halvic::console {

std::atomic<bool> readoutStop{false};
std::atomic<bool> readoutFailed{false};
std::atomic<int> readoutError{0};

std::string FormatReadingLine(const DeviceReading &reading) {
    // A fresh stream has the standard streams' defaults: six significant
    // digits in general notation, no width, no fill. The floats widen to
    // double exactly on the way in.
    std::ostringstream line;
    line << "Buttons: " << reading.buttons
         << " Angles (yaw, pitch, roll): " << reading.yaw << ", " << reading.pitch << ", "
         << reading.roll
         << " Deltas (X, Y, Z): " << reading.deltaX << ", " << reading.deltaY << ", "
         << reading.deltaZ;
    return line.str();
}

bool RunReadout(ReadDeviceFunction readDevice, const std::atomic<bool> &stop,
                std::ostream &out) {
    DeviceReading reading{};
    while (!stop.load()) {
        readDevice(&reading);
        // One write per line, so that another thread's text can land between
        // two lines but not inside one.
        std::string line = FormatReadingLine(reading);
        line.push_back('\n');
        out << line;
        out.flush();
        if (!out) return false;
        platform::SleepMilliseconds(1);
    }
    return true;
}

unsigned ReadoutLoop(void *readDevice) {
    errno = 0;
    if (!RunReadout(reinterpret_cast<ReadDeviceFunction>(readDevice), readoutStop, std::cout)) {
        // errno is this thread's own; the main thread reports it.
        readoutError.store(errno);
        readoutFailed.store(true);
    }
    return 0;
}

}  // namespace halvic::console
