#pragma once

#if defined(_WIN32)
#  include <winsock2.h>  // struct timeval
#else
#  include <sys/time.h>  // struct timeval
#endif

typedef int vrpn_int32;
typedef unsigned int vrpn_uint32;
typedef double vrpn_float64;
