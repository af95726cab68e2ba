#include "loader_report.h"

#include <dlfcn.h>

namespace halvic::testing {

// dlerror()'s texts name the file or symbol already.
std::string LoaderReport(const std::string &) {
    const char *text = dlerror();
    return text != nullptr ? text : "no loader error reported";
}

}  // namespace halvic::testing
