// Build settings of our VRPN analog layer, under the names VRPN's own
// configuration header uses, so code written against VRPN builds here too.
#pragma once

// VRPN's callbacks use __stdcall on every Windows build; it matters on
// 32-bit Windows, where the callee cleans the stack.
#if defined(_WIN32)
#  define VRPN_CALLBACK __stdcall
#else
#  define VRPN_CALLBACK
#endif

// Our layer is always linked statically and never exported.
#define VRPN_API
