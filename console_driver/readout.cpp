#include "readout.h"

#include <iostream>
#include <ostream>
#include <sstream>

#include "platform/thread.h"

namespace halvic::console {

std::atomic<bool> readoutStop{false};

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

void RunReadout(ReadDeviceFunction readDevice, const std::atomic<bool> &stop,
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
        platform::SleepMilliseconds(1);
    }
}

unsigned ReadoutLoop(void *readDevice) {
    RunReadout(reinterpret_cast<ReadDeviceFunction>(readDevice), readoutStop, std::cout);
    return 0;
}

}  // namespace halvic::console
