// Linux reopens any pipe or terminal through /proc/self/fd, anonymous pipes
// included; other POSIX systems can do so for terminals only.
#include <fcntl.h>

#include "standard_error_reopen.h"

namespace halvic::platform {

int ReopenStream(int stream) {
    const char *path = stream == 1 ? "/proc/self/fd/1" : "/proc/self/fd/2";
    return ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace halvic::platform
