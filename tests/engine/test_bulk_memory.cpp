// BulkMemory: the bytes promised are there, zeroed, writable to the last
// one (also where the mapping is aligned to huge pages), and a move hands
// them over.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "engine/io/bulk_memory.h"

namespace kwt {
namespace {

TEST(BulkMemory, GivesZeroedWritableBytesOfEverySizeAndMovesThem) {
  constexpr size_t kHuge = size_t(2) << 20;
  for (size_t bytes : {size_t(1), size_t(4096), kHuge - 1, kHuge, kHuge + 1, 3 * kHuge + 12345}) {
    SCOPED_TRACE(bytes);
    BulkMemory m(bytes);
    ASSERT_NE(m.data(), nullptr);
    ASSERT_EQ(m.size(), bytes);
    EXPECT_TRUE(std::all_of(m.data(), m.data() + bytes, [](uint8_t b) { return b == 0; }));
    std::fill(m.data(), m.data() + bytes, uint8_t(0xA5));
    uint8_t* const at = m.data();
    BulkMemory moved(std::move(m));
    EXPECT_EQ(m.data(), nullptr);
    EXPECT_EQ(m.size(), 0u);
    ASSERT_EQ(moved.data(), at);
    EXPECT_EQ(moved.data()[bytes - 1], 0xA5);
    BulkMemory assigned(16);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.data(), at);
    EXPECT_EQ(assigned.size(), bytes);
  }
  const BulkMemory none(0);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
}  // namespace kwt
