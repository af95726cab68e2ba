// The Windows thread handle, for the thread code that both systems share.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace halvic::platform {

using ThreadHandle = HANDLE;

}  // namespace halvic::platform
