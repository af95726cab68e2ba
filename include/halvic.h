/*
 * Halvic: a client for one VRPN analog device behind four plain C functions.
 *
 * Call order: Halvic_SetupDevice, Halvic_StartDevice, any number of
 * Halvic_ReadDevice (from any thread), Halvic_StopDevice; start and stop may
 * alternate. Setup, start and stop called from several threads take turns.
 * Stop the client before unloading the library.
 *
 * The functions use the platform's default calling convention, so that a
 * caller binding them by name (dlsym, GetProcAddress, P/Invoke, ctypes)
 * needs no extra declaration.
 */
#ifndef HALVIC_H
#define HALVIC_H

#include <stdint.h>

/* The release this header belongs to; the library built with it is the same
 * release. Compare at compile time, e.g. #if HALVIC_VERSION_MAJOR >= 1. */
#define HALVIC_VERSION_MAJOR 1
#define HALVIC_VERSION_MINOR 0
#define HALVIC_VERSION_PATCH 0
#define HALVIC_VERSION_STRING "1.0.0"

#if defined(_WIN32)
#  if defined(HALVIC_BUILDING_LIBRARY)
#    define HALVIC_EXPORT __declspec(dllexport)
#  else
#    define HALVIC_EXPORT
#  endif
#else
#  if defined(HALVIC_BUILDING_LIBRARY)
#    define HALVIC_EXPORT __attribute__((visibility("default")))
#  else
#    define HALVIC_EXPORT
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The latest values of the seven chosen channels. 28 bytes, no padding. */
typedef struct DeviceReading {
    int32_t buttons; /* truncated toward zero from its channel */
    float yaw;       /* the others: nearest 32-bit float of their channel */
    float pitch;
    float roll;
    float deltaX;
    float deltaY;
    float deltaZ;
} DeviceReading;

/* Stores a copy of the device address ("Device@host") and the seven channel
 * indices. Call only while the client is stopped. A null address is ignored. */
HALVIC_EXPORT void Halvic_SetupDevice(const char *deviceAddress,
                                      int32_t buttonsChannel,
                                      int32_t yawChannel,
                                      int32_t pitchChannel,
                                      int32_t rollChannel,
                                      int32_t deltaXChannel,
                                      int32_t deltaYChannel,
                                      int32_t deltaZChannel);

/* Connects to the configured device and starts servicing it on a thread of
 * the library's own. Prints one status line on standard output. */
HALVIC_EXPORT void Halvic_StartDevice(void);

/* Ends the run, if any; returns once the polling thread has ended. */
HALVIC_EXPORT void Halvic_StopDevice(void);

/* Copies the latest seven values, all from one report; never blocks. A null
 * record is ignored. */
HALVIC_EXPORT void Halvic_ReadDevice(DeviceReading *reading);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Checked wherever the language can: C11 and C++11 on. MSVC reports
 * __cplusplus as 199711L unless /Zc:__cplusplus is given, but has had
 * static_assert since Visual Studio 2010. */
#if defined(__cplusplus)
#  if __cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600)
static_assert(sizeof(DeviceReading) == 28, "DeviceReading is 28 bytes");
#  endif
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(DeviceReading) == 28, "DeviceReading is 28 bytes");
#endif

#endif /* HALVIC_H */
