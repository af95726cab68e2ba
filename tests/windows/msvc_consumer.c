/* A program linked the way Visual Studio's linker links one: by lld-link,
 * through Halvic.lib alone. No C run time for Microsoft's ABI is at hand on
 * a Linux machine, so the program brings its own entry point and reaches
 * Windows through an import library made for the two calls it needs.
 * Exits 0 once a reading with HALVIC_EXPECTED_BUTTONS has arrived from
 * HALVIC_ADDRESS, 1 if none does within about 20 s. */
#include "halvic.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);

void HalvicConsumerEntry(void);

void HalvicConsumerEntry(void) {
    DeviceReading reading;
    int attempt;
    unsigned int status = 1;
    Halvic_SetupDevice(HALVIC_ADDRESS, 0, 1, 2, 3, 4, 5, 6);
    Halvic_StartDevice();
    for (attempt = 0; attempt < 2000 && status != 0; ++attempt) {
        Sleep(10);
        Halvic_ReadDevice(&reading);
        if (reading.buttons == HALVIC_EXPECTED_BUTTONS) status = 0;
    }
    Halvic_StopDevice();
    ExitProcess(status);
}
