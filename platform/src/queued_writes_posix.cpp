// POSIX: the one writer thread for regular files, its ring, and its end when
// the library is unloaded or the process ends.
#include "queued_writes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "descriptor_writes.h"
#include "platform/line_output.h"
#include "platform/shared_library.h"

namespace halvic::platform {

namespace {

using Clock = std::chrono::steady_clock;

// 64 lines of up to 4 KiB (256 KiB of address space, only what is used
// is ever touched): room for a burst of diagnostics (a few lines a second
// at most, the limiter sees to that) through a stall of many seconds.
constexpr std::size_t kSlots = 64;

// A write the filesystem has held this long is taken for a stall.
constexpr std::chrono::seconds kStalled{1};
// How long the end of the library waits for lines still queued.
constexpr std::chrono::seconds kDrainLimit{2};

struct Slot {
    int fd = -1;  // ours, closed once written
    std::size_t length = 0;
    char text[kQueuedLineBytes];
};

struct Writer {
    std::mutex mutex;
    std::condition_variable work;   // a line, a flush or the end for the thread
    std::condition_variable ended;  // the thread is past its last write
    Slot slots[kSlots];
    std::size_t first = 0;  // the oldest line, written or being written
    std::size_t count = 0;
    bool flushStandardOutput = false;
    bool stop = false;
    bool threadStarted = false;
    bool threadEnded = false;
    pthread_t thread{};
    bool writing = false;
    Clock::time_point writeBegan;
    // The library has been kept loaded for good, because a write stalled.
    bool pinned = false;
    unsigned lost = 0;  // queued lines whose write failed
};

// Static storage, built in place at first use: nothing to allocate on the
// path of a line, and never destroyed, since a thread held by a stalled
// write may still use it while the process ends.
alignas(Writer) unsigned char writerStorage[sizeof(Writer)];
std::atomic<Writer *> theWriter{nullptr};

Writer &TheWriter() {
    static Writer *const writer = new (writerStorage) Writer;
    theWriter.store(writer, std::memory_order_release);
    return *writer;
}

void *RunWriter(void *) {
    Writer &writer = TheWriter();
    std::unique_lock<std::mutex> lock(writer.mutex);
    for (;;) {
        writer.work.wait(lock, [&] {
            return writer.count > 0 || writer.flushStandardOutput || writer.stop;
        });
        writer.writing = true;
        writer.writeBegan = Clock::now();
        if (writer.count > 0) {
            // Callers fill only the free slots, so this one stays ours
            // while the lock is let go for the write.
            Slot &slot = writer.slots[writer.first];
            lock.unlock();
            const bool written = WriteAll(slot.fd, slot.text, slot.length);
            ::close(slot.fd);
            lock.lock();
            slot.fd = -1;
            if (!written) ++writer.lost;
            writer.first = (writer.first + 1) % kSlots;
            --writer.count;
        } else if (writer.flushStandardOutput) {
            writer.flushStandardOutput = false;
            lock.unlock();
            std::fflush(stdout);
            lock.lock();
        } else {
            break;  // stopped, and everything queued is written
        }
        writer.writing = false;
    }
    writer.writing = false;
    writer.threadEnded = true;
    writer.ended.notify_all();
    return nullptr;
}

// Under the writer's lock.
bool EnsureThread(Writer &writer) {
    if (writer.threadStarted) return !writer.threadEnded;
    // Signals stay with the program's own threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const bool started = pthread_create(&writer.thread, nullptr, &RunWriter, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    writer.threadStarted = started;
    return started;
}

// Under the writer's lock. Unloading the library must wait for a thread
// still in its code; once a write has stalled, that wait could be as long
// as the stall, so the library is kept loaded instead, and its end at the
// process's exit leaves the thread to the exit.
void NoticeStall(Writer &writer) {
    if (writer.pinned || !writer.writing || Clock::now() - writer.writeBegan < kStalled) return;
    writer.pinned = PinModuleContaining(reinterpret_cast<const void *>(&RunWriter));
}

// Ends the thread when the library is unloaded or the process ends: what
// is queued is written first, as long as the filesystem lets it.
struct WriterEnd {
    WriterEnd() = default;
    WriterEnd(const WriterEnd &) = delete;
    WriterEnd &operator=(const WriterEnd &) = delete;
    ~WriterEnd() {
        Writer *const writer = theWriter.load(std::memory_order_acquire);
        if (writer == nullptr) return;
        std::unique_lock<std::mutex> lock(writer->mutex);
        if (!writer->threadStarted) return;
        writer->stop = true;
        writer->work.notify_one();
        const auto done = [&] { return writer->threadEnded; };
        if (!writer->ended.wait_for(lock, kDrainLimit, done)) {
            // Kept loaded since the stall began: this is the process's exit,
            // which ends the thread wherever it is.
            if (writer->pinned) return;
            // An unload (or an exit) that came before anything noticed the
            // stall: the code must stay until the thread has left it.
            writer->ended.wait(lock, done);
        }
        lock.unlock();
        pthread_join(writer->thread, nullptr);
    }
} writerEnd;

}  // namespace

bool QueueFileWrite(int fd, const char *text, std::size_t length) noexcept {
    if (length == 0) return true;
    if (length > kQueuedLineBytes) return false;
    Writer &writer = TheWriter();
    std::lock_guard<std::mutex> lock(writer.mutex);
    if (writer.stop || !EnsureThread(writer)) return false;
    NoticeStall(writer);
    if (writer.count == kSlots) return false;
    // Above the standard three, so that a program reopening one of them
    // never gets ours.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return false;
    Slot &slot = writer.slots[(writer.first + writer.count) % kSlots];
    slot.fd = copy;
    slot.length = length;
    std::memcpy(slot.text, text, length);
    ++writer.count;
    writer.work.notify_one();
    return true;
}

void QueueStandardOutputFlush() noexcept {
    Writer &writer = TheWriter();
    std::lock_guard<std::mutex> lock(writer.mutex);
    if (writer.stop || !EnsureThread(writer)) return;
    writer.flushStandardOutput = true;
    writer.work.notify_one();
}

unsigned TakeLinesLostInWriting() noexcept {
    Writer *const writer = theWriter.load(std::memory_order_acquire);
    if (writer == nullptr) return 0;
    std::lock_guard<std::mutex> lock(writer->mutex);
    const unsigned lost = writer->lost;
    writer->lost = 0;
    return lost;
}

}  // namespace halvic::platform
