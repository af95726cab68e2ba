#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace halvic::tools {

namespace {

std::string Reason(int error) {
    // A stream may fail without a system error behind it.
    return error != 0 ? std::strerror(error) : "the stream refused it";
}

}  // namespace

bool WriteStandardOutput(const std::string &text, std::string &error) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                         std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!written) error = Reason(errno);
    return written;
}

bool CloseStandardOutput(std::string &error) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int flushError = errno;
    errno = 0;
    const bool closed = std::fclose(stdout) == 0;
    if (!flushed) {
        error = Reason(flushError);
    } else if (!closed) {
        error = Reason(errno);
    }
    return flushed && closed;
}

int OutputFailed(const char *program, const std::string &why, int status) {
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program, why.c_str());
    return status;
}

int PrintAndClose(const char *program, const std::string &text, int status) {
    std::string error;
    if (!WriteStandardOutput(text, error) || !CloseStandardOutput(error))
        return OutputFailed(program, error, status);
    return 0;
}

}  // namespace halvic::tools
