/* A program as a user of the installed library writes it: plain C, the
 * header and the four calls. It waits, at most 30 s, for the first reading
 * whose buttons equal the expected value, prints it and stops the client.
 *
 *   halvic_consumer DEVICE@HOST:PORT EXPECTED_BUTTONS
 * Exit status: 0 the value arrived, 1 time ran out, 2 bad command line. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* nanosleep under -std=c99 */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "halvic.h"

#if defined(_WIN32)
#include <windows.h>
static void SleepMilliseconds(unsigned ms) { Sleep(ms); }
#else
#include <time.h>
static void SleepMilliseconds(unsigned ms) {
    struct timespec interval;
    interval.tv_sec = (time_t)(ms / 1000);
    interval.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&interval, NULL);
}
#endif

int main(int argc, char **argv) {
    DeviceReading reading;
    int attempt;
    long expected;
    if (argc != 3) {
        fprintf(stderr, "usage: %s DEVICE@HOST:PORT EXPECTED_BUTTONS\n", argv[0]);
        return 2;
    }
    expected = strtol(argv[2], NULL, 10);
    printf("built against Halvic %s (%d.%d.%d)\n", HALVIC_VERSION_STRING, HALVIC_VERSION_MAJOR,
           HALVIC_VERSION_MINOR, HALVIC_VERSION_PATCH);

    memset(&reading, 0, sizeof reading);
    Halvic_SetupDevice(argv[1], 0, 1, 2, 3, 4, 5, 6);
    Halvic_StartDevice();
    for (attempt = 0; attempt < 3000; ++attempt) {
        Halvic_ReadDevice(&reading);
        if (reading.buttons == expected) break;
        SleepMilliseconds(10);
    }
    Halvic_StopDevice();

    printf("buttons %d yaw %g pitch %g roll %g deltas %g %g %g\n", (int)reading.buttons,
           reading.yaw, reading.pitch, reading.roll, reading.deltaX, reading.deltaY,
           reading.deltaZ);
    if (reading.buttons != expected) {
        fprintf(stderr, "no reading with buttons %ld within 30 s\n", expected);
        return 1;
    }
    return 0;
}
