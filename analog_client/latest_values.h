// The seven latest values, handed from the report handler to any number of
// readers so that a reader always gets all seven from one report.
#pragma once

#include <atomic>
#include <cstdint>

namespace halvic::client {

// One report's worth, in the exported interface's order: buttons, the three
// angles, the three deltas.
struct SevenValues {
    std::int32_t buttons = 0;
    float yaw = 0.0f;
    float pitch = 0.0f;
    float roll = 0.0f;
    float deltaX = 0.0f;
    float deltaY = 0.0f;
    float deltaZ = 0.0f;
};

// Two copies under one sequence count (a "latch"): the writer updates the
// copy that readers are told to leave alone, then the other one, bumping the
// count before each. A reader takes the copy the count points at and keeps
// it if the count has not moved meanwhile. So the writer never waits, and a
// reader retries only when a store went past it during its own few loads,
// never merely because the writer was preempted half-way through a store.
//
// Every value is itself an atomic: a reader that overlaps a store reads
// whole, if mixed, numbers that it then throws away, and the compiler sees a
// race-free program. The order rests on acquire and release of the values
// themselves rather than on fences, which ThreadSanitizer cannot follow; on
// x86 both are plain moves, so this costs nothing there.
class LatestValues {
public:
    // Enough that only a writer storing back to back for the whole time
    // could outrun a reader; never reached at any real report rate.
    static constexpr int kReadAttempts = 64;

    // One writer at a time: the polling thread of the current run (the stop
    // that ends a run joins it before the next run's thread exists).
    void store(const SevenValues &values) noexcept {
        const std::uint32_t count = sequence_.load(std::memory_order_relaxed);
        // Odd: readers go to copy 1 while copy 0 changes. Release, so that
        // a reader sent to copy 1 sees all of its last store. Each value
        // is stored with release too: a reader that sees one new value then
        // sees the count that came before it, and throws its copy away.
        sequence_.store(count + 1, std::memory_order_release);
        copies_[0].store(values);
        // Even: copy 0 is whole again and readers go back to it.
        sequence_.store(count + 2, std::memory_order_release);
        copies_[1].store(values);
    }

    // Never blocks. Fills the fields of that name in `out` (SevenValues or
    // the exported DeviceReading). Should every attempt
    // be overtaken by a store, the last copy read is kept: the newest
    // values, perhaps from two adjacent reports. The 32-bit count could only
    // fool a reader stalled for 2^31 reports between two of its loads.
    template <typename Out>
    void load(Out &out) const noexcept {
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            const std::uint32_t before = sequence_.load(std::memory_order_acquire);
            // A branch rather than an index: copy 0 is the one read nearly
            // always, and a predicted branch lets its loads start before
            // the count has arrived.
            if ((before & 1u) == 0) {
                copies_[0].load(out);
            } else {
                copies_[1].load(out);
            }
            // The values' acquire loads keep this one after them.
            if (sequence_.load(std::memory_order_relaxed) == before) return;
        }
    }

private:
    struct Copy {
        std::atomic<std::int32_t> buttons{0};
        std::atomic<float> yaw{0.0f};
        std::atomic<float> pitch{0.0f};
        std::atomic<float> roll{0.0f};
        std::atomic<float> deltaX{0.0f};
        std::atomic<float> deltaY{0.0f};
        std::atomic<float> deltaZ{0.0f};

        void store(const SevenValues &v) noexcept {
            constexpr auto order = std::memory_order_release;
            buttons.store(v.buttons, order);
            yaw.store(v.yaw, order);
            pitch.store(v.pitch, order);
            roll.store(v.roll, order);
            deltaX.store(v.deltaX, order);
            deltaY.store(v.deltaY, order);
            deltaZ.store(v.deltaZ, order);
        }
        template <typename Out>
        void load(Out &v) const noexcept {
            constexpr auto order = std::memory_order_acquire;
            v.buttons = buttons.load(order);
            v.yaw = yaw.load(order);
            v.pitch = pitch.load(order);
            v.roll = roll.load(order);
            v.deltaX = deltaX.load(order);
            v.deltaY = deltaY.load(order);
            v.deltaZ = deltaZ.load(order);
        }
    };

    // Count and both copies share one cache line, so a read touches one.
    alignas(64) std::atomic<std::uint32_t> sequence_{0};
    Copy copies_[2];
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "readers must never wait for the handler");
static_assert(std::atomic<std::int32_t>::is_always_lock_free,
              "readers must never wait for the handler");
static_assert(std::atomic<float>::is_always_lock_free, "readers must never wait for the handler");

}  // namespace halvic::client
