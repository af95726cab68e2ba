// A buffer kept, once its owner is gone, for the next owner of its size.
// A run of the library allocates its connection's buffers when it starts and
// frees them when it stops; freed, they are often the top of the heap, which
// the allocator then hands back to the system, and a stop while receiving
// spent about 35 us of its time on that (Linux, glibc). Kept, the stop frees
// nothing and the next start finds its buffers ready. One buffer of each
// size is kept: a program runs one connection at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace halvic::vrpn {

template <std::size_t Size>
class SpareBuffer {
public:
    struct GiveBack {
        void operator()(std::uint8_t *buffer) const noexcept { Keep(buffer); }
    };
    using Owned = std::unique_ptr<std::uint8_t[], GiveBack>;

    // The kept buffer, or a new one (std::bad_alloc when there is no room).
    static Owned Take() {
        (void)&freeAtUnload_;  // instantiated, and so run at unload, only when used
        std::uint8_t *kept = kept_.exchange(nullptr, std::memory_order_acquire);
        return Owned(kept != nullptr ? kept : new std::uint8_t[Size]);
    }

private:
    static void Keep(std::uint8_t *buffer) noexcept {
        if (buffer == nullptr) return;
        if (unloading_.load(std::memory_order_acquire)) {
            delete[] buffer;
            return;
        }
        delete[] kept_.exchange(buffer, std::memory_order_acq_rel);
    }

    // At the library's unload (or the program's end) the kept buffer is
    // freed, and any buffer given back later is freed at once. The two
    // atomics need no destructor, so they stay usable for owners destroyed
    // after this.
    struct FreeAtUnload {
        ~FreeAtUnload() {
            unloading_.store(true, std::memory_order_release);
            delete[] kept_.exchange(nullptr, std::memory_order_acq_rel);
        }
    };

    static inline std::atomic<std::uint8_t *> kept_{nullptr};
    static inline std::atomic<bool> unloading_{false};
    static inline FreeAtUnload freeAtUnload_;
};

}  // namespace halvic::vrpn
