// Stands in for Halvic with only two of its four exports, so that the lookup
// of the stop export fails. Its functions announce themselves: the program
// must not call either of them when binding fails.
#include <cstdio>

#include "halvic.h"

extern "C" {

HALVIC_EXPORT void Halvic_SetupDevice(const char *, int32_t, int32_t, int32_t, int32_t, int32_t,
                                      int32_t, int32_t) {
    std::fputs("fixture: SetupDevice was called\n", stdout);
}

HALVIC_EXPORT void Halvic_StartDevice(void) {
    std::fputs("fixture: StartDevice was called\n", stdout);
}

}  // extern "C"
