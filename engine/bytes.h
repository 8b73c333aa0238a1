// Little- and big-endian integer access on byte buffers.
//
// Paradox stores header, block-header and pointer fields little-endian; field
// values inside records use big-endian "sortable" encodings (field_codec.h).
// All functions take explicit spans or pointers whose bounds the caller checked.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kwt {

using Bytes = std::vector<uint8_t>;

inline uint16_t getLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t getLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int16_t getLE16s(const uint8_t* p) { return int16_t(getLE16(p)); }
inline int32_t getLE32s(const uint8_t* p) { return int32_t(getLE32(p)); }

inline void putLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void putLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline uint16_t getBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t getBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t getBE64(const uint8_t* p) {
  return (uint64_t(getBE32(p)) << 32) | getBE32(p + 4);
}
inline void putBE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void putBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void putBE64(uint8_t* p, uint64_t v) {
  putBE32(p, uint32_t(v >> 32));
  putBE32(p + 4, uint32_t(v));
}

// Up to this many bytes, ZeroUpToSmall and CopyUpToSmall zero and copy without a call.
constexpr size_t kSmallBytes = 64;

// Zeroes n <= kSmallBytes bytes with a few overlapping stores.
[[gnu::always_inline]] inline void ZeroUpToSmall(uint8_t* d, size_t n) {
  const uint64_t z8 = 0;
  const uint32_t z4 = 0;
  // Straight-line stores: a loop here would become "rep stos", slow to start.
  if (n > 32) {
    std::memcpy(d, &z8, 8);
    std::memcpy(d + 8, &z8, 8);
    std::memcpy(d + 16, &z8, 8);
    std::memcpy(d + 24, &z8, 8);
    std::memcpy(d + n - 32, &z8, 8);
    std::memcpy(d + n - 24, &z8, 8);
    std::memcpy(d + n - 16, &z8, 8);
    std::memcpy(d + n - 8, &z8, 8);
  } else if (n >= 16) {
    std::memcpy(d, &z8, 8);
    std::memcpy(d + 8, &z8, 8);
    std::memcpy(d + n - 16, &z8, 8);
    std::memcpy(d + n - 8, &z8, 8);
  } else if (n >= 8) {
    std::memcpy(d, &z8, 8);
    std::memcpy(d + n - 8, &z8, 8);
  } else if (n >= 4) {
    std::memcpy(d, &z4, 4);
    std::memcpy(d + n - 4, &z4, 4);
  } else if (n > 0) {
    d[0] = 0;
    d[n / 2] = 0;
    d[n - 1] = 0;
  }
}

// Zeroes n bytes; up to kSmallBytes of them (the usual lengths of record
// fields) without a call.
[[gnu::always_inline]] inline void ZeroSmall(uint8_t* d, size_t n) {
  if (n > kSmallBytes)
    std::memset(d, 0, n);
  else
    ZeroUpToSmall(d, n);
}

// Copies n <= kSmallBytes bytes from s to d (which do not overlap) with a
// few overlapping loads and stores.
[[gnu::always_inline]] inline void CopyUpToSmall(uint8_t* d, const uint8_t* s, size_t n) {
  uint64_t a, b, c, e;
  uint32_t x, y;
  if (n > 32) {
    uint64_t head[4], tail[4];
    std::memcpy(head, s, 32);
    std::memcpy(tail, s + n - 32, 32);
    std::memcpy(d, head, 32);
    std::memcpy(d + n - 32, tail, 32);
  } else if (n >= 16) {
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + 8, 8);
    std::memcpy(&c, s + n - 16, 8);
    std::memcpy(&e, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + 8, &b, 8);
    std::memcpy(d + n - 16, &c, 8);
    std::memcpy(d + n - 8, &e, 8);
  } else if (n >= 8) {
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    std::memcpy(&x, s, 4);
    std::memcpy(&y, s + n - 4, 4);
    std::memcpy(d, &x, 4);
    std::memcpy(d + n - 4, &y, 4);
  } else if (n > 0) {
    const uint8_t first = s[0], mid = s[n / 2], last = s[n - 1];
    d[0] = first;
    d[n / 2] = mid;
    d[n - 1] = last;
  }
}

// Copies the bytes of `s` up to its first NUL, at most `room` of them, to
// `d` and zeroes the rest of d's `width` bytes (room <= width). d and s may
// be the same. Reads no byte of s past `room`. `kSmall`: width <= kSmallBytes.
template <bool kSmall>
[[gnu::always_inline]] inline void ZeroTail(uint8_t* z, size_t n) {
  if constexpr (kSmall)
    ZeroUpToSmall(z, n);
  else
    ZeroSmall(z, n);
}

template <bool kSmall = false>
[[gnu::always_inline]] inline void CopyToNul(uint8_t* d, const uint8_t* s, size_t room, size_t width) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= room; i += 8) {
    uint64_t v;
    std::memcpy(&v, s + i, 8);
    // The lowest set bit marks the first zero byte (little-endian order).
    const uint64_t zeros = (v - kOnes) & ~v & kHighs;
    if (zeros) {
      if constexpr (std::endian::native == std::endian::little) {
        const int keep = __builtin_ctzll(zeros) / 8;
        v = keep == 0 ? 0 : v & (~uint64_t(0) >> (64 - 8 * keep));
        std::memcpy(d + i, &v, 8);
        ZeroTail<kSmall>(d + i + 8, width - i - 8);
        return;
      } else {
        break;
      }
    }
    std::memcpy(d + i, &v, 8);
  }
  for (; i < room && s[i] != 0; ++i) d[i] = s[i];
  ZeroTail<kSmall>(d + i, width - i);
}

// Copies n bytes from s to d (which do not overlap); up to kSmallBytes of
// them without a call.
[[gnu::always_inline]] inline void CopySmall(uint8_t* d, const uint8_t* s, size_t n) {
  if (n > kSmallBytes)
    std::memcpy(d, s, n);
  else
    CopyUpToSmall(d, s, n);
}

// memcmp for the short keys of records (a few bytes), without a call:
// negative, zero or positive as a sorts before, with or after b.
[[gnu::always_inline]] inline int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    // Long and Date keys: four bytes at once.
    if (i + 4 <= n) {
      uint32_t x, y;
      std::memcpy(&x, a + i, 4);
      std::memcpy(&y, b + i, 4);
      if (x != y) return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
      i += 4;
    }
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

inline std::string_view asChars(std::span<const uint8_t> s) {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}
inline std::span<const uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace kwt
