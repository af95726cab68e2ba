// A file, FIFO or named pipe that diagnostic lines are appended to without
// ever waiting: the writer is usually a polling thread that must not stall
// on a reader that has stopped reading, or on a filesystem that stalls (a
// regular file, and on Windows a device such as a console, is written by
// the layer's writer, see TakeLinesLostInWriting).
#pragma once

#include <cstddef>
#include <string>

namespace halvic::platform {

class LineOutput {
public:
    LineOutput() = default;
    ~LineOutput();
    LineOutput(const LineOutput &) = delete;
    LineOutput &operator=(const LineOutput &) = delete;

    // Opens `path` (UTF-8) to append to, creating a missing file. A FIFO (or
    // on Windows a named pipe, \\.\pipe\NAME) whose reader is not there yet
    // is accepted and opened again at each later write until one is. False,
    // with the system's words in `error`, when the path cannot be used.
    bool open(const std::string &path, std::string &error);
    void close() noexcept;
    bool isOpen() const noexcept { return file_ != nullptr; }
    const std::string &path() const noexcept { return path_; }

    // Appends `text` whole or not at all and never waits: false when the
    // line could not be taken now (a full pipe, no reader, a failed write).
    // Meant for lines well under 4096 bytes, which a pipe takes whole or not.
    bool writeNow(const char *text, std::size_t length) noexcept;

private:
    struct File;  // per system
    File *file_ = nullptr;
    std::string path_;
};

// Whether `path` (UTF-8) names the same file whatever the working folder:
// on POSIX one that begins with "/"; on Windows a drive letter with its
// slash (C:\x) or two slashes (\\server\share, \\.\pipe\NAME), either kind
// of slash; "C:x" and "\x" still depend on a current folder.
bool IsAbsolutePath(const std::string &path) noexcept;

// Lines that were taken (writeNow, or the standard streams' writers, said
// true) but that the system then refused to write, since the last call:
// where a thread writes regular files, the caller learns of a failure only
// later. Zero where every write is made at once.
unsigned TakeLinesLostInWriting() noexcept;

}  // namespace halvic::platform
