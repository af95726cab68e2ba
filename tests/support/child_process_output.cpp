/*
 * Reader threads add text and end marks under one mutex and wake the waiters, which check their
 * condition again at each change.
 */
#include "child_process_output.h"

namespace halvic::testing {

ChildOutput::~ChildOutput() { stopReaders(std::chrono::milliseconds(0)); }

void ChildOutput::append(Stream stream, const char *data, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_[stream].append(data, size);
    changed_.notify_all();
}

void ChildOutput::end(Stream stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_[stream] = true;
    changed_.notify_all();
}

bool ChildOutput::waitFor(Stream stream, const std::string &text,
                          std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
        return text_[stream].find(text) != std::string::npos || ended_[stream];
    });
    // Searched again because the wait also finishes on a time-out or at the stream's end, which
    // may arrive together with the text.
    return text_[stream].find(text) != std::string::npos;
}

void ChildOutput::waitForEnds(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return ended_[Out] && ended_[Err]; });
}

void ChildOutput::stopReaders(std::chrono::milliseconds grace) {
    waitForEnds(grace);
    // Set before joining: a reader whose pipe is still open leaves its loop only when it sees this
    // flag.
    stop_ = true;
    for (std::thread &reader : readers_)
        if (reader.joinable()) reader.join();
}

std::string ChildOutput::text(Stream stream) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_[stream];
}

}  // namespace halvic::testing
