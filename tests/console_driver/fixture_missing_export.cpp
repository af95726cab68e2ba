// Stands in for Halvic with one of its four exports left out, chosen at
// build time by FIXTURE_LEAVES_OUT (setup, start, stop or read). The others
// announce themselves: the program must call none of them when a lookup
// fails.
#include <cstdio>

#include "halvic.h"

#define FIXTURE_SETUP 1
#define FIXTURE_START 2
#define FIXTURE_STOP 3
#define FIXTURE_READ 4

#if !defined(FIXTURE_LEAVES_OUT)
#error "FIXTURE_LEAVES_OUT must name the export to leave out"
#endif

extern "C" {

#if FIXTURE_LEAVES_OUT != FIXTURE_SETUP
HALVIC_EXPORT void Halvic_SetupDevice(const char *, int32_t, int32_t, int32_t, int32_t, int32_t,
                                      int32_t, int32_t) {
    std::fputs("fixture: SetupDevice was called\n", stdout);
}
#endif

#if FIXTURE_LEAVES_OUT != FIXTURE_START
HALVIC_EXPORT void Halvic_StartDevice(void) {
    std::fputs("fixture: StartDevice was called\n", stdout);
}
#endif

#if FIXTURE_LEAVES_OUT != FIXTURE_STOP
HALVIC_EXPORT void Halvic_StopDevice(void) {
    std::fputs("fixture: StopDevice was called\n", stdout);
}
#endif

#if FIXTURE_LEAVES_OUT != FIXTURE_READ
HALVIC_EXPORT void Halvic_ReadDevice(DeviceReading *) {
    std::fputs("fixture: ReadDevice was called\n", stdout);
}
#endif

}  // extern "C"
