// Windows: the writer for disk files and consoles (one thread-pool callback
// at a time), its ring, and its end when the library is unloaded or the
// process ends.
//
// A thread of our own could not be ended cleanly at unload: DllMain and the
// static destructors run under the loader lock, and a thread needs that lock
// to exit, so waiting for its exit there never ends. A thread-pool callback
// needs no such thing: the unload cancels a callback that has not begun and
// waits only for one that runs, which takes no lock but ours, so that the
// code is not unmapped under it (the wait the system documents for a
// callback library that does not take the loader lock). A callback that
// held the library loaded instead (SetThreadpoolCallbackLibrary) would let
// FreeLibrary return before the library is gone, and a host that loads it
// again at once would get the old one, state and all.
#include "queued_writes.h"

#include <cstdio>
#include <cstring>

#include "platform/line_output.h"
#include "platform/shared_library.h"

namespace halvic::platform {

namespace {

// 64 lines of up to 4 KiB, as on POSIX: room for a burst of diagnostics (a
// few lines a second at most, the limiter sees to that) through a stall of
// many seconds.
constexpr std::size_t kSlots = 64;

// A write the system has held this long is taken for a stall.
constexpr ULONGLONG kStalledMilliseconds = 1000;

enum class Target {
    Handle,          // WriteFile to our duplicate of the caller's handle
    StandardOutput,  // through stdio's stdout, flushed
};

struct Slot {
    Target target = Target::Handle;
    HANDLE handle = nullptr;  // ours, closed once written
    std::size_t length = 0;
    char text[kQueuedLineBytes] = {};
};

struct Writer {
    SRWLOCK lock = SRWLOCK_INIT;
    PTP_WORK work = nullptr;  // made at the first line, closed at the end
    Slot slots[kSlots];
    std::size_t first = 0;  // the oldest line, written or being written
    std::size_t count = 0;
    bool flushStandardOutput = false;
    bool scheduled = false;  // a callback is submitted or running
    bool stop = false;
    bool writing = false;
    // The callback holds stdout's stdio lock, maybe for a stalled write.
    bool inStandardOutput = false;
    ULONGLONG writeBegan = 0;
    ULONGLONG lastWriteTook = 0;
    // The library has been kept loaded for good, because a write stalled.
    bool pinned = false;
    unsigned lost = 0;  // queued lines whose write failed
};

// Static storage, initialised before any code runs and never destroyed:
// nothing to allocate on the path of a line, and nothing to tear down under
// a callback that a stalled write still holds while the process ends.
Writer theWriter;

bool WriteSlot(const Slot &slot) {
    if (slot.target == Target::StandardOutput) {
        // stdio ends the line as its mode says (text mode: \r\n), exactly
        // as the line written at once used to be.
        return std::fwrite(slot.text, 1, slot.length, stdout) == slot.length &&
               std::fflush(stdout) == 0;
    }
    DWORD written = 0;
    return WriteFile(slot.handle, slot.text, static_cast<DWORD>(slot.length), &written, nullptr) &&
           written == slot.length;
}

void Release(Slot &slot) {
    if (slot.handle != nullptr) CloseHandle(slot.handle);
    slot.handle = nullptr;
}

// Under the lock: the oldest line is done with.
void PopWritten(Writer &writer, bool written) {
    Release(writer.slots[writer.first]);
    if (!written) ++writer.lost;
    writer.first = (writer.first + 1) % kSlots;
    --writer.count;
}

// Under the lock, which is let go for the write itself.
void WriteOldest(Writer &writer) {
    Slot &slot = writer.slots[writer.first];
    writer.writing = true;
    writer.inStandardOutput = slot.target == Target::StandardOutput;
    writer.writeBegan = GetTickCount64();
    // Callers fill only the free slots, so this one stays ours while the
    // lock is let go.
    ReleaseSRWLockExclusive(&writer.lock);
    const bool written = WriteSlot(slot);
    AcquireSRWLockExclusive(&writer.lock);
    writer.lastWriteTook = GetTickCount64() - writer.writeBegan;
    writer.writing = false;
    writer.inStandardOutput = false;
    PopWritten(writer, written);
}

void FlushStandardOutput(Writer &writer) {
    writer.flushStandardOutput = false;
    writer.writing = true;
    writer.inStandardOutput = true;
    writer.writeBegan = GetTickCount64();
    ReleaseSRWLockExclusive(&writer.lock);
    std::fflush(stdout);
    AcquireSRWLockExclusive(&writer.lock);
    writer.lastWriteTook = GetTickCount64() - writer.writeBegan;
    writer.writing = false;
    writer.inStandardOutput = false;
}

VOID CALLBACK WriteQueued(PTP_CALLBACK_INSTANCE, PVOID, PTP_WORK) {
    Writer &writer = theWriter;
    AcquireSRWLockExclusive(&writer.lock);
    // Once stopped, the end of the module writes what is left: this
    // callback only finishes the line it is on.
    while (!writer.stop) {
        if (writer.count > 0) {
            WriteOldest(writer);
        } else if (writer.flushStandardOutput) {
            FlushStandardOutput(writer);
        } else {
            break;
        }
    }
    writer.scheduled = false;
    ReleaseSRWLockExclusive(&writer.lock);
}

// Under the lock. Unloading the library must wait for a callback still in
// its code; once a write has stalled, that wait could be as long as the
// stall, so the library is kept loaded instead.
void NoticeStall(Writer &writer) {
    if (writer.pinned || !writer.writing ||
        GetTickCount64() - writer.writeBegan < kStalledMilliseconds) {
        return;
    }
    writer.pinned = PinModuleContaining(reinterpret_cast<const void *>(&WriteQueued));
}

// Under the lock: whether a line may be queued now.
bool Usable(Writer &writer) {
    if (writer.stop) return false;
    if (writer.work == nullptr) {
        writer.work = CreateThreadpoolWork(&WriteQueued, nullptr, nullptr);
        if (writer.work == nullptr) return false;
    }
    NoticeStall(writer);
    return true;
}

// Under the lock: a callback to write what was just queued, unless one is
// on its way. Submitting only queues the callback, so the lock may be held.
void Schedule(Writer &writer) {
    if (writer.scheduled) return;
    writer.scheduled = true;
    SubmitThreadpoolWork(writer.work);
}

bool Queue(Target target, HANDLE handle, const char *text, std::size_t length) {
    if (length == 0) return true;
    if (length > kQueuedLineBytes) return false;
    Writer &writer = theWriter;
    AcquireSRWLockExclusive(&writer.lock);
    bool queued = false;
    if (Usable(writer) && writer.count < kSlots) {
        Slot &slot = writer.slots[(writer.first + writer.count) % kSlots];
        HANDLE copy = nullptr;
        const HANDLE self = GetCurrentProcess();
        if (target == Target::StandardOutput ||
            DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            slot.target = target;
            slot.handle = copy;
            slot.length = length;
            std::memcpy(slot.text, text, length);
            ++writer.count;
            Schedule(writer);
            queued = true;
        }
    }
    ReleaseSRWLockExclusive(&writer.lock);
    return queued;
}

// The loader's word that the process is ending: ExitProcess has already
// ended every other thread, the pool's among them, so no callback will run
// and the pool must not be asked to wait for one.
bool ProcessIsEnding() {
    using Query = BOOLEAN(WINAPI *)();
    static const auto query = reinterpret_cast<Query>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    return query != nullptr && query() != 0;
}

// Under the lock, with no callback running: what is still queued, written
// on this thread unless a write has stalled, which would hold the unload
// or the exit as long as the stall.
void WriteWhatIsLeft(Writer &writer) {
    const bool stalled = writer.pinned || writer.lastWriteTook >= kStalledMilliseconds;
    while (writer.count > 0) {
        Slot &slot = writer.slots[writer.first];
        PopWritten(writer, !stalled && WriteSlot(slot));
    }
    if (writer.flushStandardOutput && !stalled) std::fflush(stdout);
    writer.flushStandardOutput = false;
}

// Ends the writer when the library is unloaded or the program exits: what
// is queued is written first, as long as the system lets it.
void EndWriter() {
    Writer &writer = theWriter;
    if (ProcessIsEnding()) {
        // A thread ended while holding the lock holds it for good.
        if (!TryAcquireSRWLockExclusive(&writer.lock)) return;
        writer.stop = true;
        // A callback ended in mid-write may have held stdout's lock for
        // good, or been stalled; either way what follows it is given up.
        if (!writer.writing) WriteWhatIsLeft(writer);
        ReleaseSRWLockExclusive(&writer.lock);
        return;
    }
    AcquireSRWLockExclusive(&writer.lock);
    writer.stop = true;
    PTP_WORK const work = writer.work;
    // A program's exit (no unload) leaves a stalled callback to the exit.
    const bool leaveToExit = writer.pinned;
    ReleaseSRWLockExclusive(&writer.lock);
    if (work == nullptr || leaveToExit) return;
    // A callback that has not begun is cancelled (a pool thread yet to
    // start would wait for the loader lock that an unload holds); one that
    // runs finishes its current line and returns.
    WaitForThreadpoolWorkCallbacks(work, TRUE);
    AcquireSRWLockExclusive(&writer.lock);
    writer.scheduled = false;
    WriteWhatIsLeft(writer);
    writer.work = nullptr;
    ReleaseSRWLockExclusive(&writer.lock);
    CloseThreadpoolWork(work);
}

struct WriterEnd {
    WriterEnd() = default;
    WriterEnd(const WriterEnd &) = delete;
    WriterEnd &operator=(const WriterEnd &) = delete;
    ~WriterEnd() { EndWriter(); }
} writerEnd;

}  // namespace

bool QueueHandleWrite(HANDLE handle, const char *text, std::size_t length) noexcept {
    return Queue(Target::Handle, handle, text, length);
}

bool QueueStandardOutputLine(const char *text, std::size_t length) noexcept {
    return Queue(Target::StandardOutput, nullptr, text, length);
}

bool BufferStandardOutputLine(const char *text, std::size_t length) noexcept {
    if (length == 0) return true;
    Writer &writer = theWriter;
    AcquireSRWLockExclusive(&writer.lock);
    bool taken = false;
    // Held across the fwrite, which only copies into stdout's buffer: the
    // callback cannot begin a flush, and take stdout's lock, meanwhile.
    if (Usable(writer) && !writer.inStandardOutput) {
        taken = std::fwrite(text, 1, length, stdout) == length;
        if (taken) {
            writer.flushStandardOutput = true;
            Schedule(writer);
        }
    }
    ReleaseSRWLockExclusive(&writer.lock);
    return taken;
}

unsigned TakeLinesLostInWriting() noexcept {
    Writer &writer = theWriter;
    AcquireSRWLockExclusive(&writer.lock);
    const unsigned lost = writer.lost;
    writer.lost = 0;
    ReleaseSRWLockExclusive(&writer.lock);
    return lost;
}

}  // namespace halvic::platform
