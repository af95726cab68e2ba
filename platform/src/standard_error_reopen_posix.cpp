// A terminal has a name to open again; a pipe has none here, and is left
// to the poll before the write (standard_error_posix.cpp).
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <unistd.h>

#include "standard_error_reopen.h"

namespace halvic::platform {

int ReopenStream(int stream) {
    char name[PATH_MAX];
    if (!::isatty(stream) || ::ttyname_r(stream, name, sizeof name) != 0) {
        errno = ENOTTY;
        return -1;
    }
    return ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace halvic::platform
