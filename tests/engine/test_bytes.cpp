// The small byte helpers of the copy path against the plain library
// routines they stand in for, over every length and position that matters:
// the word loops, the overlapping stores at each size class, NUL in every
// place, and a guard around the target that no write may touch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/bytes.h"

namespace kwt {
namespace {

constexpr size_t kGuard = 16;
constexpr uint8_t kFill = 0xA5;

// A target of n bytes between guards, filled with kFill.
struct Target {
  explicit Target(size_t n) : bytes(n + 2 * kGuard, kFill) {}
  uint8_t* data() { return bytes.data() + kGuard; }
  bool GuardsIntact(size_t n) const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != kFill || bytes[kGuard + n + i] != kFill) return false;
    return true;
  }
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(1 + (seed + i * 37) % 250);  // no NUL
  return v;
}

TEST(SmallBytes, ZeroAndCopyMatchMemsetAndMemcpy) {
  using Zero = void (*)(uint8_t*, size_t);
  using Copy = void (*)(uint8_t*, const uint8_t*, size_t);
  struct Helpers {
    const char* name;
    Zero zero;
    Copy copy;
    size_t most;
  };
  const Helpers helpers[] = {{"ZeroSmall/CopySmall", ZeroSmall, CopySmall, kSmallBytes + 20},
                             {"ZeroUpToSmall/CopyUpToSmall", ZeroUpToSmall, CopyUpToSmall, kSmallBytes}};
  for (const Helpers& h : helpers) {
    SCOPED_TRACE(h.name);
    for (size_t n = 0; n <= h.most; ++n) {
      const std::vector<uint8_t> src = Pattern(n, uint8_t(n));
      Target zeroed(n), copied(n);
      h.zero(zeroed.data(), n);
      h.copy(copied.data(), src.data(), n);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(zeroed.data()[i], 0) << "n=" << n << " i=" << i;
        ASSERT_EQ(copied.data()[i], src[i]) << "n=" << n << " i=" << i;
      }
      EXPECT_TRUE(zeroed.GuardsIntact(n)) << n;
      EXPECT_TRUE(copied.GuardsIntact(n)) << n;
    }
  }
}

// What CopyToNul must do, the plain way.
std::vector<uint8_t> ExpectedToNul(const std::vector<uint8_t>& s, size_t room, size_t width) {
  std::vector<uint8_t> d(width, 0);
  for (size_t i = 0; i < room && s[i] != 0; ++i) d[i] = s[i];
  return d;
}

TEST(SmallBytes, CopyToNulStopsAtTheFirstNulAndZeroesTheRest) {
  for (size_t width : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(16), size_t(30), size_t(31),
                       size_t(64), size_t(65), size_t(100), size_t(255)}) {
    for (size_t room : {width, width > 3 ? width - 3 : size_t(0), width / 2}) {
      // NUL at every place inside the room, and none at all.
      for (size_t nul = 0; nul <= room; ++nul) {
        std::vector<uint8_t> src = Pattern(room, uint8_t(width + nul));
        if (nul < room) src[nul] = 0;
        // Bytes after the NUL are not text and must not come along.
        for (size_t i = nul + 1; i < room; ++i) src[i] = uint8_t(0xF0 + i % 7);
        const std::vector<uint8_t> want = ExpectedToNul(src, room, width);
        Target plain(width), small(width);
        CopyToNul(plain.data(), src.data(), room, width);
        ASSERT_EQ(std::vector<uint8_t>(plain.data(), plain.data() + width), want)
            << "width=" << width << " room=" << room << " nul=" << nul;
        EXPECT_TRUE(plain.GuardsIntact(width));
        if (width <= kSmallBytes) {
          CopyToNul<true>(small.data(), src.data(), room, width);
          ASSERT_EQ(std::vector<uint8_t>(small.data(), small.data() + width), want)
              << "width=" << width << " room=" << room << " nul=" << nul;
          EXPECT_TRUE(small.GuardsIntact(width));
        }
      }
    }
  }
}

TEST(SmallBytes, CopyToNulWithinOneBuffer) {
  // Source and target the same bytes (a field assigned onto itself).
  std::vector<uint8_t> buf = Pattern(40, 3);
  buf[21] = 0;
  buf[30] = 'x';
  const std::vector<uint8_t> want = ExpectedToNul(buf, 40, 40);
  CopyToNul(buf.data(), buf.data(), 40, 40);
  EXPECT_EQ(buf, want);
}

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(SmallBytes, CompareBytesOrdersLikeMemcmp) {
  for (size_t n = 0; n <= 20; ++n) {
    const std::vector<uint8_t> a = Pattern(n, 9);
    EXPECT_EQ(CompareBytes(a.data(), a.data(), n), 0) << n;
    // A difference at every place, both ways, with bytes above 0x7F too.
    for (size_t at = 0; at < n; ++at) {
      for (uint8_t other : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0x80), uint8_t(0xFF)}) {
        std::vector<uint8_t> b = a;
        if (b[at] == other) continue;
        b[at] = other;
        for (size_t i = at + 1; i < n; ++i) b[i] = uint8_t(~a[i]);  // later bytes must not count
        EXPECT_EQ(Sign(CompareBytes(a.data(), b.data(), n)), Sign(std::memcmp(a.data(), b.data(), n)))
            << "n=" << n << " at=" << at << " other=" << int(other);
        EXPECT_EQ(Sign(CompareBytes(b.data(), a.data(), n)), Sign(std::memcmp(b.data(), a.data(), n)))
            << "n=" << n << " at=" << at << " other=" << int(other);
      }
    }
  }
}

}  // namespace
}  // namespace kwt
