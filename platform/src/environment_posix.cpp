// POSIX: the environment is bytes already, so getenv's text is returned as it is.
#include "platform/environment.h"

#include <cstdlib>

namespace halvic::platform {

bool ReadEnvironment(const char *name, std::string &value) {
    const char *text = std::getenv(name);
    if (text == nullptr) return false;
    value = text;
    return true;
}

}  // namespace halvic::platform
