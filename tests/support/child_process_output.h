// What a ChildProcess has printed: its standard output and error as the
// reader threads (one per stream, run by the system's part) collect them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace halvic::testing {

// How long ChildProcess::wait() gives the readers after the child's exit
// to take in its last output; generous, as the wait ends with the pipes.
inline constexpr std::chrono::milliseconds kReadersFinish{10000};

class ChildOutput {
public:
    enum Stream { Out, Err };

    ChildOutput() = default;
    ~ChildOutput();  // stops and joins readers still running
    ChildOutput(const ChildOutput &) = delete;
    ChildOutput &operator=(const ChildOutput &) = delete;

    // Runs `readLoop` on a thread of its own, as the reader of `stream`.
    template <typename ReadLoop>
    void startReader(Stream stream, ReadLoop readLoop) {
        readers_[stream] = std::thread(std::move(readLoop));
    }
    // For the reader loops: time to give up, whether or not the pipe ended.
    bool stopping() const { return stop_; }
    void append(Stream stream, const char *data, std::size_t size);
    void end(Stream stream);  // the reader is done: the pipe ended or it stopped

    // Waits until `stream` contains `text` (true), it ends, or time runs out.
    bool waitFor(Stream stream, const std::string &text, std::chrono::milliseconds timeout);
    bool waitForOutput(const std::string &text, std::chrono::milliseconds timeout) {
        return waitFor(Out, text, timeout);
    }
    // Waits until both readers are done, or time runs out.
    void waitForEnds(std::chrono::milliseconds timeout);
    // Gives the readers `grace` to collect the last output, then stops them
    // even if a grandchild still holds the pipes open.
    void stopReaders(std::chrono::milliseconds grace);

    std::string text(Stream stream) const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_[2];
    bool ended_[2] = {false, false};
    std::atomic<bool> stop_{false};
    std::thread readers_[2];
};

}  // namespace halvic::testing
