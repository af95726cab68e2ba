/* A caller of halvic.h in plain C, written in C89 so that every C standard
 * compiles it: the header alone must not need a newer one. */
#include "halvic.h"

typedef void (*SetupDevice)(const char *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                            int32_t);

int halvic_header_check_c(void);

int halvic_header_check_c(void) {
    DeviceReading reading;
    SetupDevice setup = Halvic_SetupDevice;
    void (*read_device)(DeviceReading *) = Halvic_ReadDevice;
    reading.buttons = HALVIC_VERSION_MAJOR;
    (void)setup;
    (void)read_device;
    return (int)sizeof(reading) + reading.buttons;
}
