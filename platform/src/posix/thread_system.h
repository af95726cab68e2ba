// The POSIX thread handle, for the thread code that both systems share.
#pragma once

#include <pthread.h>

namespace halvic::platform {

using ThreadHandle = pthread_t;

}  // namespace halvic::platform
