// A caller of halvic.h in C++, written in C++98 so that every C++ standard
// compiles it: the header alone must not need a newer one.
#include "halvic.h"

int halvic_header_check_cxx();

int halvic_header_check_cxx() {
    DeviceReading reading = DeviceReading();
    void (*start)() = Halvic_StartDevice;
    void (*read_device)(DeviceReading *) = Halvic_ReadDevice;
    reading.buttons = HALVIC_VERSION_MAJOR;
    (void)start;
    (void)read_device;
    return static_cast<int>(sizeof(reading)) + reading.buttons;
}
