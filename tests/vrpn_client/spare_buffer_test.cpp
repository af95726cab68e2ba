// The connection buffers a stopped run leaves for the next one: a stop frees
// nothing that the next start would allocate again, and two connections at
// once never share a buffer.
#include <gtest/gtest.h>

#include <cstdint>

#include "spare_buffer.h"

namespace halvic::vrpn {
namespace {

// A size of its own, so that no other owner in this process takes the buffer.
using TestBuffer = SpareBuffer<4321>;

TEST(SpareBuffer, TheNextOwnerTakesTheBufferTheLastOneGaveBack) {
    std::uint8_t *first = nullptr;
    {
        TestBuffer::Owned owned = TestBuffer::Take();
        ASSERT_NE(owned, nullptr);
        first = owned.get();
        owned[4320] = 7;  // all of its size is there
    }
    const TestBuffer::Owned next = TestBuffer::Take();
    EXPECT_EQ(next.get(), first);
}

TEST(SpareBuffer, OwnersAtTheSameTimeEachHaveTheirOwn) {
    TestBuffer::Owned a = TestBuffer::Take();
    TestBuffer::Owned b = TestBuffer::Take();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    // Both given back: one is kept and the next owner takes that one, the
    // owner after it a new one while the first is still held.
    std::uint8_t *const kept = b.get();
    a.reset();
    b.reset();
    TestBuffer::Owned c = TestBuffer::Take();
    const TestBuffer::Owned d = TestBuffer::Take();
    EXPECT_EQ(c.get(), kept);
    EXPECT_NE(d.get(), c.get());
}

}  // namespace
}  // namespace halvic::vrpn
